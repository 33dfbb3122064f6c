import { codeText, hasMucus, isBleedingCode, isMucus, isNonMucusDay, isPeakType } from './codes';
import { isValidLocalDate, shortDateLabel, weekdayLabel } from './dates';
import type { LocalDate, Observation } from './records';
import type { StampContext, StampKind } from './stamps';
import { t, type MessageKey } from './i18n';
import { chooseStamp, isStampKind, stampKindWords } from './stamps';

export { stampKindWords } from './stamps';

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
  /** The reasons as one sentence, in the current language. */
  text: string;
}

/** Facts beyond the stamp context that make the sentence more precise. */
export interface ExplainFacts {
  /** The cycle's first mucus day, which opens the fertile window. */
  firstMucusDay?: LocalDate;
}

/** The text of an observation the rule cannot explain. */
export const noExplanation = (): string => t('core.noExplanation');

const ORDINALS: Readonly<Record<1 | 2 | 3, MessageKey>> = { 1: 'core.ordinal1', 2: 'core.ordinal2', 3: 'core.ordinal3' };

const dateText = (d: LocalDate | undefined): string | undefined => (isValidLocalDate(d) ? shortDateLabel(d) : undefined);

/** The stretch and characteristics as coded under the stamp, e.g. "10KL". */
const mucusCode = (o: Observation): string => codeText(undefined, o.mucusStretch, o.mucusCharacteristics);

/** The text of one reason, in the current language. */
export function reasonText(r: StampReason): string {
  switch (r.fact) {
    case 'markedPeak':
      return r.mucus ? t('core.reasonMarkedPeakMucus', { mucus: r.mucus }) : t('core.reasonMarkedPeak');
    case 'peakWinsOver':
      return t('core.reasonPeakWinsOver', { over: r.over });
    case 'postPeakCount': {
      const peak = dateText(r.peakDay);
      const ordinal = t(ORDINALS[r.count]);
      return peak ? t('core.reasonPostPeakCountOf', { ordinal, date: peak }) : t('core.reasonPostPeakCount', { ordinal });
    }
    case 'countIgnoresBleeding':
      return t('core.reasonCountIgnoresBleeding', { code: r.bleeding });
    case 'override':
      return r.value === 'yellow' ? t('core.reasonOverrideYellow') : t('core.reasonOverrideYellowBaby');
    case 'bleeding':
      return t('core.reasonBleeding', { code: r.code });
    case 'brown':
      return t('core.reasonBrown');
    case 'mucus':
      return t('core.reasonMucus', { code: r.code });
    case 'noMucus':
      return r.code ? t('core.reasonNoMucusCode', { code: r.code }) : t('core.reasonNoMucus');
    case 'pastPostPeakWindow': {
      const peak = dateText(r.peakDay);
      return peak ? t('core.reasonPastPostPeakWindowOf', { date: peak }) : t('core.reasonPastPostPeakWindow');
    }
    case 'unmarkedPeak':
      return t('core.reasonUnmarkedPeak', { date: dateText(r.peakDay) ?? r.peakDay });
    case 'beforePeakWindow':
      return t('core.reasonBeforePeakWindow');
    case 'fertileWindow': {
      const since = dateText(r.since);
      return since ? t('core.reasonFertileWindowSince', { date: since }) : t('core.reasonFertileWindow');
    }
    case 'outsideFertileWindow':
      return t('core.reasonOutsideFertileWindow');
  }
}

function explained(kind: StampKind, rule: StampRule, reasons: StampReason[]): StampExplanation {
  const sentences = reasons.map(reasonText);
  const text = sentences.length
    ? t('core.reasons', { reasons: sentences.join(t('core.reasonSeparator')).replace(/^./, (c) => c.toUpperCase()) })
    : noExplanation();
  return { kind, rule, reasons, text };
}

const isContext = (v: unknown): v is StampContext => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * Why the stamp rule gives this observation its kind in this context, step by
 * step as `chooseStamp` decides. Records the rule cannot explain (no context,
 * an override that is not text or outside the kinds, a stored stamp that the
 * rule would not give) get `noExplanation()` and no kind.
 */
export function explainStamp(
  observation: Observation | undefined,
  context: StampContext | undefined,
  facts: ExplainFacts = {},
): StampExplanation {
  const none = (): StampExplanation => ({ rule: 'none', reasons: [], text: noExplanation() });
  if (typeof observation !== 'object' || observation === null || !isContext(context)) return none();
  const o = observation;
  if (o.stampOverride !== undefined && typeof o.stampOverride !== 'string') return none();
  const kind = chooseStamp(o, context);
  if (!isStampKind(kind)) return none();
  if (o.stamp !== undefined && o.stamp !== kind) return none();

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
  if (bleeding) reasons.push({ fact: 'peakWinsOver', over: t('core.overBleeding', { code: bleeding }) });
  else if (o.brown === true) reasons.push({ fact: 'peakWinsOver', over: t('core.overBrown') });
  if (override !== '')
    reasons.push({ fact: 'peakWinsOver', over: t('core.overOverride', { stamp: stampKindWords(override) ?? override }) });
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

/** "Thu Mar 15"; "Unknown date" for a stored date that is not one. */
export function dayText(date: unknown): string {
  return isValidLocalDate(date) ? t('core.dayText', { weekday: weekdayLabel(date), date: shortDateLabel(date) }) : t('core.unknownDate');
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
  if (kind === undefined) return t('core.describeNothing', { day });
  const words = stampKindWords(kind);
  if (words === undefined) return t('core.describeUnexplained', { day });
  const code = codeText(o?.bleeding, o?.mucusStretch, o?.mucusCharacteristics, o?.frequency, o?.brown);
  const extras = [words];
  if (code !== '\u2014') extras.push(code);
  if (o?.intercourse === true) extras.push(t('core.describeIntercourse'));
  return t('core.describeDay', { day, details: extras.join(t('core.describeSeparator')) });
}
