/**
 * The checks a day's record passes before it is stored from outside the
 * entry sheet: a backup being imported, or a record of the account's copy.
 * A record is read tolerantly where stored data takes loose shapes (an
 * optional code that is null or empty text counts as absent) and strictly
 * where a wrong value would put a day nobody can see or remove (a date that
 * is no real day) or stamp it wrongly (an unknown code).
 */
import { isValidLocalDate } from './dates';
import type { Observation } from './records';

/** The codes a stored record may hold: part of the file format, so listed here and not derived from the label tables. */
export const BLEEDING_CODES: readonly string[] = ['H', 'M', 'L', 'VL'];
export const STRETCH_CODES: readonly string[] = ['0', '2', '2W', '4', '6', '8', '10', '10DL', '10SL', '10WL'];
export const CHARACTERISTIC_CODES: readonly string[] = ['C', 'K', 'L', 'P', 'G', 'B', 'Y'];
export const FREQUENCY_CODES: readonly string[] = ['x1', 'x2', 'x3', 'AD'];

/**
 * The offending value as the messages show it: a string unchanged, a number
 * in decimal, true/false, null, undefined, an array as its elements joined
 * by commas (null elements empty, as `join` writes them), any other object as
 * "[object Object]" (even one whose own "toString" member would break `String()`).
 */
export function valueText(value: unknown): string {
  if (Array.isArray(value)) return value.map((e) => (e === null || e === undefined ? '' : valueText(e))).join(',');
  if (typeof value === 'object' && value !== null) return '[object Object]';
  return String(value);
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;
const oneOf = (codes: readonly string[], value: unknown): boolean => typeof value === 'string' && codes.includes(value);
/** An optional field that holds nothing: absent, null or empty text. */
const blank = (value: unknown): boolean => value === undefined || value === null || value === '';

const FIXED_WIDTH_TIME = /^\d{4}-\d\d-\d\dT([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3}Z$/;

/**
 * An `updatedAt` text in the fixed-width form "2025-03-02T10:00:00.000Z", so
 * that text order is time order; undefined for anything that is no time.
 */
export function normalizeTime(value: unknown): string | undefined {
  if (typeof value !== 'string' || value === '') return undefined;
  // Already fixed-width with a real day and time (as every save writes it): unchanged, without a round trip through Date.
  if (FIXED_WIDTH_TIME.test(value) && isValidLocalDate(value.slice(0, 10))) return value;
  const ms = Date.parse(value);
  if (!Number.isFinite(ms)) return undefined;
  const date = new Date(ms);
  return Number.isFinite(date.getTime()) ? date.toISOString() : undefined;
}

/** What is wrong with a refused record; `value` is the offending value as `valueText` shows it. */
export type RecordProblem =
  | { problem: 'notObject' }
  | { problem: 'date' | 'bleeding' | 'mucusStretch' | 'characteristic' | 'frequency'; value: string }
  | { problem: 'characteristics' };

export type RecordCheck = { ok: true; record: Observation } | ({ ok: false } & RecordProblem);

/**
 * A plain copy of `record` without `id`: "__proto__" stays a plain field
 * (object rest defines properties, it never sets the prototype), and the copy
 * stays a fast object, which matters for the thousands of records of a copy.
 */
function copyWithoutId(record: Record<string, unknown>): Record<string, unknown> {
  const { id: _id, ...copy } = record;
  return copy;
}

const CODE_FIELDS: readonly (readonly [field: 'bleeding' | 'mucusStretch', codes: readonly string[]])[] = [
  ['bleeding', BLEEDING_CODES],
  ['mucusStretch', STRETCH_CODES],
];

/**
 * Checks one record. On success the record is a copy ready to store: no
 * `id`, blank optional codes and notes removed, `updatedAt` in fixed-width
 * form (removed when it is no time). On failure `problem` says what is wrong
 * and `value` holds the offending value, when there is one.
 */
export function checkObservationRecord(raw: unknown): RecordCheck {
  if (!isRecord(raw)) return { ok: false, problem: 'notObject' };
  // An array is an object too: it passes here and fails on its date.
  if (!isValidLocalDate(raw.date)) return { ok: false, problem: 'date', value: valueText(raw.date) };
  const record = copyWithoutId(raw);
  for (const [field, codes] of CODE_FIELDS) {
    if (blank(record[field])) delete record[field];
    else if (!oneOf(codes, record[field])) return { ok: false, problem: field, value: valueText(record[field]) };
  }
  const list = record.mucusCharacteristics;
  if (list === undefined || list === null) delete record.mucusCharacteristics;
  else if (!Array.isArray(list)) return { ok: false, problem: 'characteristics' };
  else {
    for (const code of list)
      if (!oneOf(CHARACTERISTIC_CODES, code)) return { ok: false, problem: 'characteristic', value: valueText(code) };
  }
  if (blank(record.frequency)) delete record.frequency;
  else if (!oneOf(FREQUENCY_CODES, record.frequency)) return { ok: false, problem: 'frequency', value: valueText(record.frequency) };
  for (const field of ['notes', 'stampOverride', 'stamp', 'cycleId']) if (record[field] === null) delete record[field];
  const updatedAt = normalizeTime(record.updatedAt);
  if (updatedAt === undefined) delete record.updatedAt;
  else record.updatedAt = updatedAt;
  return { ok: true, record: record as unknown as Observation };
}
