import Dexie, { type Table } from 'dexie';
import type { Cycle, Observation, Settings } from '../core/records';
import { t } from '../core/i18n';
import { diagnoseStorageError } from './free-space';
import { classifyStorageError } from './storage-errors';

/** The local database. Name, tables and indexes are part of every user's stored data: never change them. */
export class ChartDatabase extends Dexie {
  observations!: Table<Observation, number>;
  cycles!: Table<Cycle, number>;
  settings!: Table<Settings, number>;

  constructor(name = 'Dayledger') {
    super(name);
    this.version(1).stores({
      observations: '++id, &date, cycleId',
      cycles: '++id, startDate',
      settings: 'id',
    });
  }
}

export const db = new ChartDatabase();

// ---- the evaluation marker ----

/**
 * Key of the marker row in `settings`: present while observations have been
 * written that no completed cycle evaluation has seen yet. It is written in
 * the same transaction as the observations and removed in the evaluation's
 * own transaction, so a kill at any moment leaves it telling the truth. The
 * settings record itself is key 1; readers, sync and export never see this row.
 */
const PENDING_EVALUATION_KEY = 2;

function markerTable(): Table<{ id: number; since: string }, number> {
  return db.table('settings');
}

/** Inside a write transaction that includes `settings`: derived data is now behind. */
export function markEvaluationPending(): Promise<unknown> {
  return markerTable().put({ id: PENDING_EVALUATION_KEY, since: new Date().toISOString() });
}

/** Inside the evaluation's transaction: derived data has caught up. */
export function clearEvaluationPending(): Promise<void> {
  return markerTable().delete(PENDING_EVALUATION_KEY);
}

/** A write happened that no completed evaluation has seen (e.g. it was killed in between). */
export async function isEvaluationPending(): Promise<boolean> {
  return (await markerTable().get(PENDING_EVALUATION_KEY)) !== undefined;
}

// ---- the copy of the stored keys ----

/**
 * Key of the row in `settings` holding a copy of the key-value store's keys
 * that must survive its loss (key-mirror.ts). Like the marker, readers, sync
 * and export never see it.
 */
export const KEY_MIRROR_ROW = 3;

// ---- a lost connection ----

/**
 * The webview's database server may go away under the page (WebKit keeps it
 * in its network process, which can die and be restarted). Dexie then marks
 * the database closed; here it is reopened at once, so that pressing Save
 * again works. Calls that failed are not repeated: the caller decides.
 */
const OPEN_TIMEOUT_MS = 10_000;

let reopening: Promise<boolean> | undefined;
const failureListeners = new Set<(error: unknown) => void>();

/** `listener` runs when the database could not be reopened; only a reload of the page can help then. */
export function onDatabaseUnavailable(listener: (error: unknown) => void): () => void {
  failureListeners.add(listener);
  return () => failureListeners.delete(listener);
}

function withTimeout<T>(work: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(t('data.openTimeout'))), ms);
    work.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

/** Closes the (dead) connection and opens a new one; single flight. Resolves false when that fails. */
export function reopenDatabase(): Promise<boolean> {
  reopening ??= (async () => {
    try {
      db.close({ disableAutoOpen: false });
      await withTimeout(
        (async () => {
          await db.open();
          await db.settings.get(1);
        })(),
        OPEN_TIMEOUT_MS,
      );
      return true;
    } catch (error) {
      console.error('The local database could not be reopened', error);
      for (const listener of failureListeners) listener(error);
      return false;
    } finally {
      reopening = undefined;
    }
  })();
  return reopening;
}

/**
 * After a failed call: when it failed because the connection was lost,
 * reopen before answering; when it gave no cause and the disk is full, the
 * error is marked so that its message says so.
 */
export async function recoverFrom(error: unknown): Promise<void> {
  const lost = classifyStorageError(error) === 'connection';
  await diagnoseStorageError(error);
  if (lost) await reopenDatabase();
}

// The connection's own "close" event fires only when it was closed abnormally
// (the server went away), never for a close the page asked for.
db.on(
  'ready',
  (opened) => {
    opened.backendDB().addEventListener('close', () => {
      setTimeout(() => void reopenDatabase(), 0);
    });
  },
  true,
);
