import { codeText, isHeavyFlowCode } from '../../core/codes';
import { isValidLocalDate, type LocalDate } from '../../core/dates';
import { currentLocale } from '../../core/i18n';
import { explainStamp, type ExplainFacts, type StampExplanation } from '../../core/explain';
import { sameStoredDay, type Observation } from '../../core/records';
import { chooseStamp, type StampContext } from '../../core/stamps';

/** The entry sheet's working copy. Every field is kept as the user set it. */
export interface SheetState {
  date: LocalDate;
  bleeding?: string;
  brown: boolean;
  mucusStretch?: string;
  mucusCharacteristics: string[];
  frequency?: string;
  isPeakDay: boolean;
  isCycleStart: boolean;
  /** The "Infertile pattern" (yellow stamp) switch. */
  isBIP: boolean;
  intercourse: boolean;
  notes: string;
}

/** Values the preview, the code text and the saved record use. */
export interface EffectiveValues {
  mucusStretch?: string;
  mucusCharacteristics?: string[];
  frequency?: string;
  isPeakDay: boolean;
  stampOverride?: 'yellow';
}

const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);

/** Form state from a stored observation (edit mode) or the defaults (create mode). */
export function initialState(date: LocalDate, observation?: Observation): SheetState {
  if (!observation) {
    return {
      date,
      brown: false,
      mucusCharacteristics: [],
      isPeakDay: false,
      isCycleStart: false,
      isBIP: false,
      intercourse: false,
      notes: '',
    };
  }
  // Imported data may carry odd shapes: keep what can be read rather than drop it on the next save.
  const rawChars: unknown = observation.mucusCharacteristics;
  const chars = Array.isArray(rawChars)
    ? rawChars.filter((c): c is string => typeof c === 'string' && c !== '')
    : typeof rawChars === 'string' && rawChars !== ''
      ? [rawChars]
      : [];
  const rawNotes: unknown = observation.notes;
  return {
    date: observation.date,
    bleeding: text(observation.bleeding),
    brown: observation.brown === true,
    mucusStretch: text(observation.mucusStretch),
    mucusCharacteristics: [...new Set(chars)],
    frequency: text(observation.frequency),
    isPeakDay: observation.isPeakDay === true,
    isCycleStart: observation.isCycleStart === true,
    isBIP: observation.stampOverride === 'yellow' || observation.stampOverride === 'yellowBaby',
    intercourse: observation.intercourse === true,
    notes: typeof rawNotes === 'string' ? rawNotes : typeof rawNotes === 'number' ? String(rawNotes) : '',
  };
}

/** Heavy or moderate flow: only the bleeding is recorded. */
export function isFlowOnly(bleeding?: string): boolean {
  return isHeavyFlowCode(bleeding);
}

export function effectiveValues(state: SheetState): EffectiveValues {
  if (isFlowOnly(state.bleeding)) return { isPeakDay: false };
  return {
    mucusStretch: state.mucusStretch,
    mucusCharacteristics: state.mucusCharacteristics.length ? [...state.mucusCharacteristics] : undefined,
    frequency: state.frequency,
    isPeakDay: state.isPeakDay,
    stampOverride: state.isBIP ? 'yellow' : undefined,
  };
}

/** Single choice: tapping the chosen code clears it, any other code sets it. */
export function toggleSingle(current: string | undefined, code: string): string | undefined {
  return current === code ? undefined : code;
}

/** Multiple choice in the order picked: append when missing, remove when present. */
export function toggleMulti(list: readonly string[], code: string): string[] {
  return list.includes(code) ? list.filter((c) => c !== code) : [...list, code];
}

/** Code text of the day as it will be saved. */
export function previewCode(state: SheetState): string {
  const eff = effectiveValues(state);
  return codeText(state.bleeding, eff.mucusStretch, eff.mucusCharacteristics, eff.frequency, state.brown);
}

/** The record the preview stamp is drawn from, stamped with the loaded context. */
export function previewRecord(state: SheetState, context: StampContext): Observation {
  const eff = effectiveValues(state);
  const record: Observation = { date: state.date };
  if (state.bleeding) record.bleeding = state.bleeding;
  if (state.brown) record.brown = true;
  if (eff.mucusStretch) record.mucusStretch = eff.mucusStretch;
  if (eff.mucusCharacteristics) record.mucusCharacteristics = eff.mucusCharacteristics;
  if (eff.frequency) record.frequency = eff.frequency;
  record.intercourse = state.intercourse;
  record.stamp = chooseStamp(stampInput(state, eff), context);
  return record;
}

/** Why the preview stamp is what it is, from the same input as the stamp. */
export function previewExplanation(state: SheetState, context: StampContext, facts: ExplainFacts = {}): StampExplanation {
  return explainStamp(stampInput(state, effectiveValues(state)), context, facts);
}

function stampInput(state: SheetState, eff: EffectiveValues): Observation {
  return {
    date: state.date,
    bleeding: state.bleeding,
    brown: state.brown ? true : undefined,
    mucusStretch: eff.mucusStretch,
    isPeakDay: eff.isPeakDay,
    stampOverride: eff.stampOverride,
  };
}

/**
 * The record handed to the store on Save. Every content field is present as a
 * key; a key whose value is undefined clears that field in the stored record.
 */
export function buildRecord(state: SheetState, editing?: Observation): Observation {
  const eff = effectiveValues(state);
  const record: Observation = {
    ...(editing ?? {}),
    date: state.date,
    bleeding: state.bleeding,
    brown: state.brown ? true : undefined,
    mucusStretch: eff.mucusStretch,
    mucusCharacteristics: eff.mucusCharacteristics,
    frequency: eff.frequency,
    isPeakDay: eff.isPeakDay,
    isCycleStart: state.isCycleStart ? true : undefined,
    stampOverride: eff.stampOverride,
    intercourse: state.intercourse,
    notes: state.notes !== '' ? state.notes : undefined,
  };
  record.stamp = chooseStamp(stampInput(state, eff));
  return record;
}

/**
 * Whether she changed anything: the state differs from the one the sheet set
 * up from `editing` (a blank new day without it, on whatever date it shows).
 */
export function isChanged(state: SheetState, editing?: Observation): boolean {
  const start = initialState(state.date, editing);
  const keys = new Set([...Object.keys(start), ...Object.keys(state)]) as Set<keyof SheetState>;
  return [...keys].some((key) => JSON.stringify(state[key]) !== JSON.stringify(start[key]));
}

export { sameStoredDay };

/** Whether Save may run: the date must be a real calendar date. */
export function canSave(state: SheetState): boolean {
  return isValidLocalDate(state.date);
}

/** Neighbouring observation dates of `date` in a date-sorted list; none when `date` is not in it. */
export function neighbourDates(sortedDates: readonly LocalDate[], date: LocalDate): { prev?: LocalDate; next?: LocalDate } {
  const i = sortedDates.indexOf(date);
  if (i < 0) return {};
  return { prev: sortedDates[i - 1], next: sortedDates[i + 1] };
}

/** Month and day in figures, in the language's order: "1/5" for 2025-01-05 ("5/1" in Spanish); empty for text that is not a date. */
export function previewDateLabel(date: LocalDate): string {
  if (!isValidLocalDate(date)) return '';
  const [y, m, d] = date.split('-').map(Number);
  const utc = new Date(0);
  utc.setUTCFullYear(y!, m! - 1, d!);
  return new Intl.DateTimeFormat(currentLocale(), { month: 'numeric', day: 'numeric', timeZone: 'UTC' }).format(utc);
}

/**
 * The input of an open sheet, kept outside the page while the page is
 * replaced (see sheet-draft). `editing`: the sheet was editing the stored day
 * of `state.date`.
 */
export interface SheetDraft {
  editing: boolean;
  state: SheetState;
}

const MAX_CODE_LENGTH = 16;
const MAX_NOTES_LENGTH = 100_000;
const FLAGS = ['brown', 'isPeakDay', 'isCycleStart', 'isBIP', 'intercourse'] as const;
const CODES = ['bleeding', 'mucusStretch', 'frequency'] as const;

const isCode = (v: unknown): v is string => typeof v === 'string' && v !== '' && v.length <= MAX_CODE_LENGTH;

/**
 * A draft handed back from outside the page, or undefined when it is not one:
 * wrong types, a missing field, an edit of a date that is not a real date.
 * Codes are checked for their type only, as the sheet keeps odd imported codes too.
 */
export function parseSheetDraft(value: unknown): SheetDraft | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { editing, state } = value as Record<string, unknown>;
  if (typeof editing !== 'boolean' || typeof state !== 'object' || state === null) return undefined;
  const s = state as Record<string, unknown>;
  if (typeof s.date !== 'string' || s.date.length > MAX_CODE_LENGTH || (editing && !isValidLocalDate(s.date))) return undefined;
  if (typeof s.notes !== 'string' || s.notes.length > MAX_NOTES_LENGTH) return undefined;
  if (!FLAGS.every((key) => typeof s[key] === 'boolean')) return undefined;
  if (!CODES.every((key) => s[key] === undefined || isCode(s[key]))) return undefined;
  const chars = s.mucusCharacteristics;
  if (!Array.isArray(chars) || !chars.every(isCode) || new Set(chars).size !== chars.length) return undefined;
  const draft: SheetState = {
    date: s.date,
    brown: s.brown as boolean,
    mucusCharacteristics: [...(chars as string[])],
    isPeakDay: s.isPeakDay as boolean,
    isCycleStart: s.isCycleStart as boolean,
    isBIP: s.isBIP as boolean,
    intercourse: s.intercourse as boolean,
    notes: s.notes,
  };
  for (const key of CODES) if (s[key] !== undefined) draft[key] = s[key] as string;
  return { editing, state: draft };
}
