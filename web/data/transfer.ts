import { CycleService } from './cycles';
import type { Cycle, Observation } from '../core/records';
import { db } from './db';
import {
  BACKUP_TYPE,
  CSV_TYPE,
  backupDocument,
  backupFileName,
  chartCsv,
  checkBackup,
  csvFileName,
  withoutId,
} from './transfer-format';

export { BACKUP_TYPE, CSV_TYPE, IMAGE_TYPE, backupFileName, csvFileName, imageFileName } from './transfer-format';

/** The numbers of records an import added. */
export interface ImportResult {
  cycles: number;
  observations: number;
}

/**
 * How long a download's temporary address is kept. WebKit reads a blob
 * address only once the download has started (after the click returns), so
 * releasing it at once can fail the download there.
 */
const RELEASE_DELAY_MS = 60_000;

const isAbort = (error: unknown): boolean => error instanceof Error && error.name === 'AbortError';

/** Export and import of the charting data. */
export const DataTransfer = {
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
   * Checks a backup's text, adds the cycles and observations whose start
   * date or date is not stored yet (in one transaction: all or nothing), then
   * re-evaluates the cycles. Fails with the first broken rule's message
   * before anything is written.
   */
  async importJSON(text: string): Promise<ImportResult> {
    const doc = checkBackup(text);
    const result: ImportResult = { cycles: 0, observations: 0 };
    await db.transaction('rw', db.cycles, db.observations, async () => {
      if (doc.cycles) {
        const starts = new Set<unknown>(await db.cycles.orderBy('startDate').keys());
        const fresh: Record<string, unknown>[] = [];
        for (const cycle of doc.cycles) {
          if (starts.has(cycle.startDate)) continue;
          starts.add(cycle.startDate);
          fresh.push(withoutId(cycle));
        }
        if (fresh.length) await db.cycles.bulkAdd(fresh as unknown as Cycle[]);
        result.cycles = fresh.length;
      }
      const dates = new Set<unknown>(await db.observations.orderBy('date').keys());
      const fresh: Record<string, unknown>[] = [];
      for (const observation of doc.observations) {
        if (dates.has(observation.date)) continue;
        dates.add(observation.date);
        fresh.push(withoutId(observation));
      }
      if (fresh.length) await db.observations.bulkAdd(fresh as unknown as Observation[]);
      result.observations = fresh.length;
    });
    // After the commit, in its own transactions. The records are in whatever
    // it does: a failure is logged, not reported as a failed import (the next
    // save or start-up evaluates again).
    try {
      await CycleService.evaluateCycles();
    } catch (error) {
      console.error('Cycle evaluation after the import failed', error);
    }
    return result;
  },

  /** Offers the content as a download named `fileName`. */
  downloadFile(content: BlobPart, fileName: string, type: string): void {
    const url = URL.createObjectURL(new Blob([content], { type }));
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.rel = 'noopener';
    link.style.display = 'none';
    document.body.appendChild(link);
    try {
      link.click();
    } finally {
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), RELEASE_DELAY_MS);
    }
  },

  /**
   * Shares the file when the platform can share files, else downloads it.
   * False only when the user cancelled the sharing.
   */
  async shareOrDownload(content: BlobPart, fileName: string, type: string): Promise<boolean> {
    const nav = typeof navigator === 'undefined' ? undefined : navigator;
    if (nav && typeof nav.share === 'function' && typeof nav.canShare === 'function') {
      try {
        const file = new File([content], fileName, { type });
        if (nav.canShare({ files: [file] })) {
          await nav.share({ files: [file], title: fileName });
          return true;
        }
      } catch (error) {
        if (isAbort(error)) return false;
      }
    }
    DataTransfer.downloadFile(content, fileName, type);
    return true;
  },

  /** Makes the backup document and shares or downloads it under its file name. */
  async downloadBackup(): Promise<boolean> {
    const json = await DataTransfer.exportJSON();
    return DataTransfer.shareOrDownload(json, backupFileName(new Date()), BACKUP_TYPE);
  },

  /** Shares or downloads the chart CSV under its file name. */
  async downloadCSV(): Promise<boolean> {
    const csv = await DataTransfer.exportCSV();
    return DataTransfer.shareOrDownload(csv, csvFileName(new Date()), CSV_TYPE);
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
