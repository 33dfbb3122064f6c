/**
 * The file formats of export and import as pure functions: the backup
 * document, the chart CSV, the file names and the import checks. No database
 * or DOM here; `DataTransfer` (transfer.ts) reads and writes.
 */
import { codeText } from '../core/codes';
import { daysBetween } from '../core/dates';
import type { Cycle, LocalDate, Observation } from '../core/records';

/** The backup document's `version`. */
export const BACKUP_VERSION = 1;

export const BACKUP_TYPE = 'application/json';
export const CSV_TYPE = 'text/csv';
export const IMAGE_TYPE = 'image/png';

/** "creighton-backup-2025-03-02.json": the UTC date of `now`. */
export function backupFileName(now: Date): string {
  return `creighton-backup-${now.toISOString().slice(0, 10)}.json`;
}

/** "creighton-chart-2025-03-02.csv": the UTC date of `now`. */
export function csvFileName(now: Date): string {
  return `creighton-chart-${now.toISOString().slice(0, 10)}.csv`;
}

/** "creighton-chart-2025-03-02.png": the local date (`today`). */
export function imageFileName(localDate: LocalDate): string {
  return `creighton-chart-${localDate}.png`;
}

/**
 * The backup document as text: members `version`, `exportDate`, `cycles`,
 * `observations` in this order, each record with every field it holds (in
 * its stored order), two spaces per level, no line break at the end.
 */
export function backupDocument(cycles: readonly Cycle[], observations: readonly Observation[], exportDate: Date): string {
  return JSON.stringify(
    { version: BACKUP_VERSION, exportDate: exportDate.toISOString(), cycles, observations },
    null,
    2,
  );
}

// ---------------------------------------------------------------------------
// Chart CSV

export const CSV_HEADER = 'Date,Cycle #,Code,Stamp,Bleeding,Brown,Mucus Stretch,Mucus Chars,Frequency,Peak Day,Intercourse,Notes';
export const CSV_SUMMARY_TITLE = 'Cycle Summary';
export const CSV_SUMMARY_HEADER = 'Cycle #,Start Date,End Date,Length (days),Peak Day,Peak Day #,Post-Peak Length';

/** A stored text field, or empty for anything else. */
const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');
const yes = (value: unknown): string => (value === true ? 'Y' : '');
const quoted = (text: string): string => `"${text.replace(/"/g, '""')}"`;
const textList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
const wholeNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function observationLine(o: Observation, cycleNumbers: ReadonlyMap<unknown, number>): string {
  const code = codeText(textOf(o.bleeding), textOf(o.mucusStretch), textList(o.mucusCharacteristics), textOf(o.frequency), o.brown);
  return [
    textOf(o.date),
    String(cycleNumbers.get(o.cycleId) ?? ''),
    quoted(code),
    textOf(o.stamp),
    textOf(o.bleeding),
    yes(o.brown),
    textOf(o.mucusStretch),
    textList(o.mucusCharacteristics).join(''),
    textOf(o.frequency),
    yes(o.isPeakDay),
    yes(o.intercourse),
    quoted(textOf(o.notes)),
  ].join(',');
}

function summaryLine(cycle: Cycle, number: number): string {
  const length = wholeNumber(cycle.length) ? cycle.length : undefined;
  const peakDay = textOf(cycle.peakDay);
  const startDate = textOf(cycle.startDate);
  const peakNumber = peakDay && startDate ? daysBetween(startDate, peakDay) + 1 : undefined;
  const postPeak = peakNumber !== undefined && Number.isFinite(peakNumber) && length ? length - peakNumber : undefined;
  return [
    String(number),
    startDate,
    textOf(cycle.endDate) || '(current)',
    length === undefined ? '' : String(length),
    peakDay,
    peakNumber === undefined || !Number.isFinite(peakNumber) ? '' : String(peakNumber),
    postPeak === undefined ? '' : String(postPeak),
  ].join(',');
}

/**
 * The chart CSV from observations in date order and cycles in start-date
 * order: one line per observation, then the cycle summary. Only Code and
 * Notes are quoted; lines end with a line feed except the last.
 */
export function chartCsv(observations: readonly Observation[], cycles: readonly Cycle[]): string {
  const cycleNumbers = new Map<unknown, number>();
  cycles.forEach((cycle, i) => {
    if (cycle.id !== undefined && !cycleNumbers.has(cycle.id)) cycleNumbers.set(cycle.id, i + 1);
  });
  const lines = [CSV_HEADER];
  for (const o of observations) lines.push(observationLine(o, cycleNumbers));
  lines.push('', CSV_SUMMARY_TITLE, CSV_SUMMARY_HEADER);
  cycles.forEach((cycle, i) => lines.push(summaryLine(cycle, i + 1)));
  return lines.join('\n');
}

// ---------------------------------------------------------------------------
// Import checks

/** A checked backup document: only what the import reads. */
export interface ImportDocument {
  observations: Record<string, unknown>[];
  cycles?: Record<string, unknown>[];
}

/** The codes a backup may hold: part of the file format, so listed here and not derived from the label tables. */
const DATE_FORM = /^\d{4}-\d{2}-\d{2}$/;
const BLEEDING_CODES: readonly string[] = ['H', 'M', 'L', 'VL'];
const STRETCH_CODES: readonly string[] = ['0', '2', '2W', '4', '6', '8', '10', '10DL', '10SL', '10WL'];
const CHARACTERISTIC_CODES: readonly string[] = ['C', 'K', 'L', 'P', 'G', 'B', 'Y'];
const FREQUENCY_CODES: readonly string[] = ['x1', 'x2', 'x3', 'AD'];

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
const has = (record: object, key: string): boolean => Object.prototype.hasOwnProperty.call(record, key);
const oneOf = (codes: readonly string[], value: unknown): boolean => typeof value === 'string' && codes.includes(value);

function checkObservation(o: unknown, i: number): void {
  const at = `Observation at index ${i}`;
  // An array is an object too: it passes here and fails on its date.
  if (!isRecord(o)) throw new Error(`${at} is not an object`);
  const record = o;
  if (typeof record.date !== 'string' || !DATE_FORM.test(record.date)) {
    throw new Error(`${at} has invalid date: ${valueText(record.date)}`);
  }
  if (has(record, 'bleeding') && !oneOf(BLEEDING_CODES, record.bleeding)) {
    throw new Error(`${at} has invalid bleeding code: ${valueText(record.bleeding)}`);
  }
  if (has(record, 'mucusStretch') && !oneOf(STRETCH_CODES, record.mucusStretch)) {
    throw new Error(`${at} has invalid mucus stretch code: ${valueText(record.mucusStretch)}`);
  }
  if (has(record, 'mucusCharacteristics')) {
    const list = record.mucusCharacteristics;
    if (!Array.isArray(list)) throw new Error(`${at} has invalid mucus characteristics`);
    for (const code of list) {
      if (!oneOf(CHARACTERISTIC_CODES, code)) throw new Error(`${at} has invalid mucus characteristic: ${valueText(code)}`);
    }
  }
  if (has(record, 'frequency') && !oneOf(FREQUENCY_CODES, record.frequency)) {
    throw new Error(`${at} has invalid frequency: ${valueText(record.frequency)}`);
  }
}

function checkCycle(c: unknown, i: number): void {
  if (!isRecord(c)) throw new Error(`Cycle at index ${i} is not an object`);
  if (typeof c.startDate !== 'string' || !DATE_FORM.test(c.startDate)) {
    throw new Error(`Cycle at index ${i} has invalid startDate: ${valueText(c.startDate)}`);
  }
}

/**
 * Parses and checks a backup document. The first rule broken throws an
 * error with its message. `version` and fields the rules do not name are not
 * examined; dates are checked for their form only.
 */
export function checkBackup(text: string): ImportDocument {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new Error('File is not valid JSON');
  }
  if (!isRecord(doc) || Array.isArray(doc) || !has(doc, 'version') || !has(doc, 'observations')) {
    throw new Error('Invalid export file format');
  }
  const observations = doc.observations;
  if (!Array.isArray(observations)) throw new Error('Invalid export file: observations must be an array');
  observations.forEach(checkObservation);
  if (!has(doc, 'cycles')) return { observations };
  const cycles = doc.cycles;
  if (!Array.isArray(cycles)) throw new Error('Invalid export file: cycles must be an array');
  cycles.forEach(checkCycle);
  return { observations, cycles };
}

/** The record as it is stored by an import: every field of the file but `id`. */
export function withoutId(record: Record<string, unknown>): Record<string, unknown> {
  const copy: Record<string, unknown> = {};
  for (const key of Object.keys(record)) {
    if (key !== 'id') Object.defineProperty(copy, key, { value: record[key], enumerable: true, writable: true, configurable: true });
  }
  return copy;
}
