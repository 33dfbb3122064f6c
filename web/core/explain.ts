import { codeText, hasMucus, isBleedingCode, isMucus, isNonMucusDay, isPeakType } from './codes';
import { isValidLocalDate, shortDateLabel, weekdayLabel } from './dates';
import type { LocalDate, Observation } from './records';
import type { StampContext, StampKind } from './stamps';
import { chooseStamp, isStampKind, stampDisplayName } from './stamps';

/** Which step of the stamp rule decided the kind. */
export type StampRule = 'markedPeak' | 'countDay' | 'override' | 'bleeding' | 'mucus' | 'fertileWindow' | 'otherDay' | 'none';

/** One fact the rule used. Built from codes and dates only, never from notes. */
export type StampReason =
  | { fact: 'markedPeak'; mucus?: string }
  | { fact: 'peakWinsOver'; over: string }
  | { fact: 'postPeakCount'; count: 1 | 2 | 3; peakDay?: LocalDate }
  | { fact: 'countIgnoresBleeding'; bleeding: string }
  | { fact: 'override'; value: string }
  | { fact: 'bleeding'; code: string }
  | { fact: 'brown' }
  | { fact: 'mucus'; code: string }
  | { fact: 'noMucus'; code?: string }
  | { fact: 'pastPostPeakWindow'; peakDay?: LocalDate }
  | { fact: 'unmarkedPeak'; peakDay: LocalDate }
  | { fact: 'beforePeakWindow' }
  | { fact: 'fertileWindow'; since?: LocalDate }
  | { fact: 'outsideFertileWindow' };

export interface StampExplanation {
  /** The kind the rule gives; undefined when no explanation is available. */
  kind?: StampKind;
  rule: StampRule;
  reasons: StampReason[];
  /** The reasons as one English sentence. */
  text: string;
}

/** Facts beyond the stamp context that make the sentence more precise. */
export interface ExplainFacts {
  /** The cycle's first mucus day, which opens the fertile window. */
  firstMucusDay?: LocalDate;
}

export const NO_EXPLANATION = 'No explanation available';

const NONE: StampExplanation = Object.freeze({ rule: 'none', reasons: [], text: NO_EXPLANATION }) as StampExplanation;

const ORDINALS = ['', '1st', '2nd', '3rd'] as const;

const dateText = (d: LocalDate | undefined): string | undefined => (isValidLocalDate(d) ? shortDateLabel(d) : undefined);

/** The stretch and characteristics as coded under the stamp, e.g. "10KL". */
const mucusCode = (o: Observation): string => codeText(undefined, o.mucusStretch, o.mucusCharacteristics);

/** The English text of one reason. */
export function reasonText(r: StampReason): string {
  switch (r.fact) {
    case 'markedPeak':
      return r.mucus ? `Peak Day: the last day of peak-type mucus (${r.mucus}), as marked` : 'Peak Day, as marked';
    case 'peakWinsOver':
      return `a marked Peak Day comes before ${r.over}`;
    case 'postPeakCount': {
      const peak = dateText(r.peakDay);
      return `${ORDINALS[r.count]} day after the Peak Day${peak ? ` of ${peak}` : ''}`;
    }
    case 'countIgnoresBleeding':
      return `bleeding ${r.bleeding} does not change a count day`;
    case 'override':
      return r.value === 'yellow'
        ? 'marked as infertile pattern (yellow)'
        : 'marked as infertile pattern, possibly fertile (yellow with baby)';
    case 'bleeding':
      return `bleeding ${r.code}`;
    case 'brown':
      return 'brown discharge (B)';
    case 'mucus':
      return `mucus (${r.code})`;
    case 'noMucus':
      return r.code ? `no mucus (${r.code})` : 'no bleeding and no mucus';
    case 'pastPostPeakWindow': {
      const peak = dateText(r.peakDay);
      return `more than 3 days after the Peak Day${peak ? ` of ${peak}` : ''}`;
    }
    case 'unmarkedPeak':
      return `the Peak Day found from the chart (${dateText(r.peakDay) ?? r.peakDay}); only a day marked as Peak Day shows P`;
    case 'beforePeakWindow':
      return 'not past the 3 days after a Peak Day';
    case 'fertileWindow': {
      const since = dateText(r.since);
      return since
        ? `in the fertile window since the first mucus day, ${since}`
        : 'in the fertile window: a mucus day came earlier in this cycle';
    }
    case 'outsideFertileWindow':
      return 'outside the fertile window';
  }
}

function explained(kind: StampKind, rule: StampRule, reasons: StampReason[]): StampExplanation {
  const sentences = reasons.map(reasonText);
  const text = sentences.length ? sentences.join('; ').replace(/^./, (c) => c.toUpperCase()) + '.' : NO_EXPLANATION;
  return { kind, rule, reasons, text };
}

const isContext = (v: unknown): v is StampContext => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * Why the stamp rule gives this observation its kind in this context, step by
 * step as `chooseStamp` decides. Records the rule cannot explain (no context,
 * an override that is not text or outside the kinds, a stored stamp that the
 * rule would not give) get `NO_EXPLANATION` and no kind.
 */
export function explainStamp(
  observation: Observation | undefined,
  context: StampContext | undefined,
  facts: ExplainFacts = {},
): StampExplanation {
  if (typeof observation !== 'object' || observation === null || !isContext(context)) return NONE;
  const o = observation;
  if (o.stampOverride !== undefined && typeof o.stampOverride !== 'string') return NONE;
  const kind = chooseStamp(o, context);
  if (!isStampKind(kind)) return NONE;
  if (o.stamp !== undefined && o.stamp !== kind) return NONE;

  const day: RuleInput = {
    o,
    context,
    override: o.stampOverride ?? '',
    bleeding: isBleedingCode(o.bleeding) ? (o.bleeding as string) : undefined,
    mucus: hasMucus(o) ? mucusCode(o) : undefined,
  };
  const { override, bleeding, mucus } = day;

  // 1. A marked Peak Day.
  if (o.isPeakDay === true) return explained(kind, 'markedPeak', markedPeakReasons(day));

  // 2. A post-peak count day.
  const n = context.postPeakCount;
  if (n === 1 || n === 2 || n === 3) return explained(kind, 'countDay', countDayReasons(day, n));

  // 3. The override (only "yellow" and "yellowBaby" get here: others are not kinds).
  if (override !== '') return explained(kind, 'override', [{ fact: 'override', value: override }]);

  // 4. Bleeding or brown.
  if (bleeding) return explained(kind, 'bleeding', [{ fact: 'bleeding', code: bleeding }]);
  if (o.brown === true) return explained(kind, 'bleeding', [{ fact: 'brown' }]);

  // 5. Mucus.
  if (mucus) return explained(kind, 'mucus', [{ fact: 'mucus', code: mucus }, mucusWindow(day)]);

  // 6. A dry day in the fertile window.
  if (isNonMucusDay(o) && context.inFertileWindow === true) {
    const since = isValidLocalDate(facts.firstMucusDay) && facts.firstMucusDay <= o.date ? facts.firstMucusDay : undefined;
    return explained(kind, 'fertileWindow', [noMucus(o), since ? { fact: 'fertileWindow', since } : { fact: 'fertileWindow' }]);
  }

  // 7. Any other day.
  const reasons: StampReason[] = [noMucus(o)];
  reasons.push(context.pastPostPeakWindow === true ? past(context) : { fact: 'outsideFertileWindow' });
  return explained(kind, 'otherDay', reasons);
}

/** What the steps of the rule read from one observation. */
interface RuleInput {
  o: Observation;
  context: StampContext;
  /** The override, '' when none. */
  override: string;
  /** A valid bleeding code. */
  bleeding: string | undefined;
  /** The mucus code, when the day has mucus. */
  mucus: string | undefined;
}

/** A marked Peak Day, and what it wins over. */
function markedPeakReasons({ o, override, bleeding, mucus }: RuleInput): StampReason[] {
  const peakType = mucus !== undefined && isPeakType(o.mucusStretch, o.mucusCharacteristics);
  const reasons: StampReason[] = [peakType ? { fact: 'markedPeak', mucus } : { fact: 'markedPeak' }];
  if (bleeding) reasons.push({ fact: 'peakWinsOver', over: `bleeding ${bleeding}` });
  else if (o.brown === true) reasons.push({ fact: 'peakWinsOver', over: 'brown discharge' });
  if (override !== '') reasons.push({ fact: 'peakWinsOver', over: `the ${stampKindWords(override) ?? override} override` });
  return reasons;
}

/** The `n`th day after Peak, with the override or the mucus that picks its color. */
function countDayReasons({ o, context, override, bleeding, mucus }: RuleInput, n: 1 | 2 | 3): StampReason[] {
  const count: StampReason = isValidLocalDate(context.peakDay)
    ? { fact: 'postPeakCount', count: n, peakDay: context.peakDay }
    : { fact: 'postPeakCount', count: n };
  const reasons: StampReason[] = [count];
  if (override === 'yellow' || override === 'yellowBaby') reasons.push({ fact: 'override', value: override });
  else if (mucus) reasons.push({ fact: 'mucus', code: mucus });
  else reasons.push(noMucus(o));
  if (bleeding) reasons.push({ fact: 'countIgnoresBleeding', bleeding });
  return reasons;
}

/** Where a mucus day stands against the Peak: past its window, the unmarked Peak itself, or before. */
function mucusWindow({ o, context }: RuleInput): StampReason {
  if (context.pastPostPeakWindow === true) return past(context);
  if (isValidLocalDate(context.peakDay) && context.peakDay === o.date) return { fact: 'unmarkedPeak', peakDay: o.date };
  return { fact: 'beforePeakWindow' };
}

function noMucus(o: Observation): StampReason {
  const code = typeof o.mucusStretch === 'string' && o.mucusStretch !== '' && !isMucus(o.mucusStretch) ? mucusCode(o) : '';
  return code ? { fact: 'noMucus', code } : { fact: 'noMucus' };
}

function past(context: StampContext): StampReason {
  return isValidLocalDate(context.peakDay) ? { fact: 'pastPostPeakWindow', peakDay: context.peakDay } : { fact: 'pastPostPeakWindow' };
}

/** A kind in words, e.g. "white with baby, 2nd day after Peak"; undefined outside the kinds. */
export function stampKindWords(kind: unknown): string | undefined {
  const name = stampDisplayName(kind);
  if (name === undefined) return undefined;
  // The name without "stamp", in the sentence's case; the Peak Day adds its symbol.
  const words = name.replace(/^(\w+) stamp/, (_all, colour: string) => colour.toLowerCase());
  return kind === 'whiteBabyP' ? `${words} (P)` : words;
}

/** "Thu Mar 15"; "Unknown date" for a stored date that is not one. */
export function dayText(date: unknown): string {
  return isValidLocalDate(date) ? `${weekdayLabel(date)} ${shortDateLabel(date)}` : 'Unknown date';
}

/**
 * The description of a day's stamp for assistive technology, from the stored
 * record: "Thu Mar 15: white with baby, 2nd day after Peak, 10KL x2". A
 * stored stamp outside the kinds says so and still gives the date.
 */
export function describeStamp(observation: Observation | undefined, date?: LocalDate): string {
  const o = typeof observation === 'object' && observation !== null ? observation : undefined;
  const day = dayText(o?.date ?? date);
  const stored = o?.stamp;
  const kind = typeof stored === 'string' && stored !== '' ? stored : o ? 'green' : undefined;
  if (kind === undefined) return `${day}: nothing recorded`;
  const words = stampKindWords(kind);
  if (words === undefined) return `${day}: ${NO_EXPLANATION.toLowerCase()}`;
  const code = codeText(o?.bleeding, o?.mucusStretch, o?.mucusCharacteristics, o?.frequency, o?.brown);
  const extras = [words];
  if (code !== '\u2014') extras.push(code);
  if (o?.intercourse === true) extras.push('intercourse recorded');
  return `${day}: ${extras.join(', ')}`;
}
