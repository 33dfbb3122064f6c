/**
 * Keeps the keys that matter (account key, share key, pending upload) also in
 * the chart database, where the chart itself lives, so that losing the
 * browser's key-value store loses neither the account's key nor a pending
 * upload. Readers stay synchronous: the keys are restored into the store once
 * at start-up, and every later write is copied to the database in the
 * background, the newest values last.
 */
import type { Table } from 'dexie';
import { db, KEY_MIRROR_ROW } from './db';
import { attachKeyMirror, type MirroredValues } from './storage';

interface MirrorRow {
  id: number;
  keys: MirroredValues;
}

function mirrorTable(): Table<MirrorRow, number> {
  return db.table('settings');
}

let latest: MirroredValues | undefined;
let writing: Promise<void> | undefined;

async function drain(): Promise<void> {
  try {
    while (latest) {
      const keys = latest;
      latest = undefined;
      try {
        // No keys, no row: a device without an account keeps only its settings record.
        if (Object.keys(keys).length === 0) await mirrorTable().delete(KEY_MIRROR_ROW);
        else await mirrorTable().put({ id: KEY_MIRROR_ROW, keys });
      } catch (error) {
        // The next write, or the next start-up, brings the copy in step again.
        console.error('The stored keys could not be copied to the database', error);
      }
    }
  } finally {
    writing = undefined;
  }
}

function saveCopy(values: MirroredValues): void {
  latest = values;
  writing ??= drain();
}

/** The stored copy holds exactly `values`, nothing else (no copy holds no keys). */
function holds(stored: unknown, values: MirroredValues): boolean {
  if (stored === undefined) return Object.keys(values).length === 0;
  if (typeof stored !== 'object' || stored === null) return false;
  const entries = Object.entries(stored as Record<string, unknown>);
  return entries.length === Object.keys(values).length && entries.every(([key, value]) => values[key as keyof MirroredValues] === value);
}

/**
 * Start-up, before anything reads the keys: restores them from the copy when
 * the store was lost, and from then on mirrors every write. When the copy
 * cannot be read, nothing is mirrored in this session and the copy stays as
 * it is, so that a store that was lost is still restored at the next start.
 */
export async function restoreStoredKeys(): Promise<void> {
  let stored: MirrorRow | undefined;
  try {
    stored = await mirrorTable().get(KEY_MIRROR_ROW);
  } catch (error) {
    console.error('The copy of the stored keys could not be read', error);
    return;
  }
  const values = attachKeyMirror(stored?.keys, saveCopy);
  if (!holds(stored?.keys, values)) saveCopy(values);
}

/** Resolves once every copy started so far has been written (or has failed). */
export async function keyCopySettled(): Promise<void> {
  while (writing) await writing;
}
