import { CycleService } from './cycles';
import { contentKey, importWrites, planImport, type DayChoice, type ImportOutcome, type ImportPlan } from '../core/import-plan';
import type { LocalDate, Observation } from '../core/records';
import { db, markEvaluationPending } from './db';
import { afterLocalChange } from './observations';
import { reviveDeletedDays } from './sync-store';
import { downloadFile, saveBackupDocument, saveChartCsv, shareOrDownload } from './file-save';
import { backupDocument, chartCsv, readBackup } from './transfer-format';

export {
  BACKUP_TYPE,
  CSV_TYPE,
  IMAGE_TYPE,
  ZIP_TYPE,
  backupFileName,
  csvFileName,
  imageFileName,
  pictureZipFileName,
} from './transfer-format';

export type { DayChoice, ImportOutcome, ImportPlan } from '../core/import-plan';

/** Export and import of the charting data. */
export const ChartTransfer = {
  /** The backup document: every cycle and observation in `id` order. */
  async exportJSON(): Promise<string> {
    const [cycles, observations] = await db.transaction('r', db.cycles, db.observations, () =>
      Promise.all([db.cycles.toArray(), db.observations.toArray()]),
    );
    return backupDocument(cycles, observations, new Date());
  },

  /** The chart CSV: observations in date order, then the cycle summary. */
  async exportCSV(): Promise<string> {
    const [observations, cycles] = await db.transaction('r', db.cycles, db.observations, () =>
      Promise.all([db.observations.orderBy('date').toArray(), db.cycles.orderBy('startDate').toArray()]),
    );
    return chartCsv(observations, cycles);
  },

  /**
   * Reads a backup and plans its import against what is stored; writes
   * nothing. A whole-file failure (not JSON, not a backup) throws its message.
   */
  async previewImport(text: string): Promise<ImportPlan> {
    const doc = readBackup(text);
    const stored = await db.observations.toArray();
    return planImport(doc.observations, stored);
  },

  /**
   * Writes a planned import with her choices in one transaction that marks
   * the evaluation as pending, then evaluates. A day that changed since the
   * preview is not replaced by what she has not seen: a planned new day now
   * stored, or a differing day now stored in another form, stays as stored
   * and counts as kept.
   */
  async applyImport(plan: ImportPlan, choices: ReadonlyMap<LocalDate, DayChoice> = new Map()): Promise<ImportOutcome> {
    const writes = importWrites(plan, choices, new Date());
    const outcome: ImportOutcome = { added: 0, replaced: 0, kept: writes.kept, unchanged: plan.same, refused: plan.refused.length };
    await db.transaction('rw', db.observations, db.settings, async () => {
      await markEvaluationPending();
      const current = new Map<string, Observation>();
      for (const o of await db.observations.toArray()) current.set(o.date, o);
      const additions: Observation[] = [];
      for (const record of writes.additions) {
        const now = current.get(record.date);
        if (!now) additions.push(record);
        else if (contentKey(now) === contentKey(record)) outcome.unchanged++;
        else outcome.kept++;
      }
      const replacements: Observation[] = [];
      for (const { mine, record } of writes.replacements) {
        const now = current.get(record.date);
        if (now && now.id === mine.id && contentKey(now) === contentKey(mine)) replacements.push(record);
        else outcome.kept++;
      }
      await reviveDeletedDays([...additions, ...replacements]);
      if (additions.length) await db.observations.bulkAdd(additions);
      if (replacements.length) await db.observations.bulkPut(replacements);
      outcome.added = additions.length;
      outcome.replaced = replacements.length;
    });
    // After the commit, in its own transactions. A failure leaves the marker
    // set, so the next start evaluates again; the records are in.
    try {
      await CycleService.evaluateCycles();
    } catch (error) {
      console.error('Cycle evaluation after the import failed', error);
    }
    if (outcome.added + outcome.replaced > 0) afterLocalChange();
    return outcome;
  },

  /** Preview and write in one step, every differing day taking `choice` (by default, kept as stored). */
  async importJSON(text: string, choice: DayChoice = 'mine'): Promise<ImportOutcome> {
    const plan = await ChartTransfer.previewImport(text);
    return ChartTransfer.applyImport(plan, new Map(plan.differing.map((d) => [d.date, choice])));
  },

  /** Offers the content as a browser download named `fileName`. */
  downloadFile(content: BlobPart, fileName: string, type: string): void {
    downloadFile(content, fileName, type);
  },

  /**
   * Saves the file where she chooses (desktop program: the host's save
   * dialog; browser: share or download). False only when she cancelled; a
   * failed write rejects with its reason.
   */
  shareOrDownload(content: BlobPart, fileName: string, type: string): Promise<boolean> {
    return shareOrDownload(content, fileName, type);
  },

  /** Makes the backup document and saves it under its file name. */
  async downloadBackup(): Promise<boolean> {
    return (await saveBackupDocument(await ChartTransfer.exportJSON())) !== 'cancelled';
  },

  /** Saves the chart CSV under its file name. */
  async downloadCSV(): Promise<boolean> {
    return (await saveChartCsv(await ChartTransfer.exportCSV())) !== 'cancelled';
  },
};

export { clearChartData } from './sync-store';

/** After the account is deleted: empties the observations, cycles and settings tables in one transaction. */
export async function clearDeviceData(): Promise<void> {
  await db.transaction('rw', db.observations, db.cycles, db.settings, async () => {
    await db.observations.clear();
    await db.cycles.clear();
    await db.settings.clear();
  });
}

/** The number of stored observations. */
export async function countObservations(): Promise<number> {
  return db.observations.count();
}
