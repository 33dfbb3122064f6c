/**
 * The file formats of export and import as pure functions: the backup
 * document, the chart CSV, the file names and the import checks. No database
 * or DOM here; `ChartTransfer` (transfer.ts) reads and writes.
 */
import { codeText } from '../core/codes';
import { cycleCounts } from '../core/follow-up';
import { t } from '../core/i18n';
import type { Cycle, LocalDate, Observation } from '../core/records';

/** The backup document's `version`. */
export const BACKUP_VERSION = 1;

export const BACKUP_TYPE = 'application/json';
export const CSV_TYPE = 'text/csv';
export const IMAGE_TYPE = 'image/png';
export const ZIP_TYPE = 'application/zip';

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

/** "creighton-chart-2025-03-02.zip": the chart picture's pages, by the local date. */
export function pictureZipFileName(localDate: LocalDate): string {
  return `creighton-chart-${localDate}.zip`;
}

/**
 * The backup document as text: members `version`, `exportDate`, `cycles`,
 * `observations` in this order, each record with every field it holds (in
 * its stored order), two spaces per level, no line break at the end.
 */
export function backupDocument(cycles: readonly Cycle[], observations: readonly Observation[], exportDate: Date): string {
  return JSON.stringify({ version: BACKUP_VERSION, exportDate: exportDate.toISOString(), cycles, observations }, null, 2);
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
  const { length, peakDayNumber, postPeak } = cycleCounts(cycle);
  const text = (n: number | undefined): string => (n === undefined ? '' : String(n));
  return [
    String(number),
    textOf(cycle.startDate),
    textOf(cycle.endDate) || '(current)',
    text(length),
    textOf(cycle.peakDay),
    text(peakDayNumber),
    text(postPeak),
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
// Reading a backup

/** A backup document as the import reads it: its records are checked one by one when the import is planned. */
export interface ImportDocument {
  observations: unknown[];
}

export { valueText } from '../core/record-check';

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;
const has = (record: object, key: string): boolean => Object.prototype.hasOwnProperty.call(record, key);

/**
 * Parses a backup and checks the document's shape; a failure here is the
 * whole file's, and throws its message. `version`, the members the rules do
 * not name and the `cycles` records are not examined: the cycles are derived
 * again from the observations after every import.
 */
export function readBackup(text: string): ImportDocument {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new Error(t('data.importNotJson'));
  }
  if (!isRecord(doc) || Array.isArray(doc) || !has(doc, 'version') || !has(doc, 'observations')) {
    throw new Error(t('data.importBadFormat'));
  }
  const observations = doc.observations;
  if (!Array.isArray(observations)) throw new Error(t('data.importObservationsNotList'));
  if (has(doc, 'cycles') && !Array.isArray(doc.cycles)) throw new Error(t('data.importCyclesNotList'));
  return { observations };
}
