import { isValidLocalDate } from '../core/dates';
import { t } from '../core/i18n';
import { sameStoredDay, type LocalDate, type Observation } from '../core/records';
import { chooseStamp } from '../core/stamps';
import { laterStamp } from '../core/merge';
import { CycleService } from './cycles';
import { db, markEvaluationPending } from './db';
import { DerivedDataError } from './storage-errors';
import { deletionTimeOf, forgetDeletion, recordDeletion } from './sync-store';

type Loose = Record<string, unknown>;

/** A copy without the keys whose value is undefined: absent fields stay absent. */
function withoutUndefined(record: Observation): Observation {
  const copy: Loose = {};
  for (const [key, value] of Object.entries(record)) if (value !== undefined) copy[key] = value;
  return copy as unknown as Observation;
}

/**
 * The given record laid over the stored one: every field the record carries
 * replaces the stored field, a field carried with the value undefined is
 * removed, fields it does not carry stay. The stored `id` is kept.
 */
function mergeInto(stored: Observation, record: Observation): Observation {
  const merged: Loose = { ...stored };
  for (const [key, value] of Object.entries(record)) {
    if (key === 'id') continue;
    if (value === undefined) delete merged[key];
    else merged[key] = value;
  }
  merged.id = stored.id;
  return merged as unknown as Observation;
}

type LocalChangeListener = () => void;
let localChangeListener: LocalChangeListener = () => {};

/**
 * Runs after every save and delete has been written and evaluated: the sync
 * engine hooks in here to upload while signed in. One listener; a later call
 * replaces it.
 */
export function onLocalChange(listener: LocalChangeListener): void {
  localChangeListener = listener;
}

const writeWatchers: (() => void)[] = [];

/** Also runs after every save, delete and import, beside the one listener above. */
export function watchLocalWrites(watcher: () => void): void {
  writeWatchers.push(watcher);
}

/** Tells the listener that days were written (also by an import). */
export function afterLocalChange(): void {
  localChangeListener();
  for (const watcher of writeWatchers) watcher();
}

/**
 * The write has landed; a failing evaluation must not read as a failed save.
 * The pending marker stays, so the next start repairs the derived data.
 */
async function evaluateAfterWrite(): Promise<void> {
  try {
    await CycleService.evaluateCycles();
  } catch (error) {
    throw new DerivedDataError(error);
  }
}

/**
 * The stored record a write was meant for (none for a new day). Given to
 * `save` or `delete`, the write happens only while the stored day is still
 * that one, checked inside the write's own transaction.
 */
export interface ExpectedDay {
  stored: Observation | undefined;
}

/** The stored day is no longer the one the write was meant for; nothing was written. */
export class StaleDayError extends Error {
  constructor(readonly stored: Observation | undefined) {
    super(t('data.staleDay'));
    this.name = 'StaleDayError';
  }
}

/** The views' only way to change an observation. */
export const ObservationService = {
  /**
   * Stamps and stores one day's record: merged into the stored record of the
   * same date (keeping its `id`), or added. Sets `stamp` and `updatedAt` on
   * the given object. `updatedAt` is now, but always later than the stored
   * record's and a recorded deletion's, so the edit supersedes what it edits
   * even on a device whose clock is behind. Then re-evaluates the cycles.
   */
  async save(observation: Observation, expected?: ExpectedDay): Promise<void> {
    if (!isValidLocalDate(observation.date)) {
      throw new Error(t('data.saveWithoutDate', { value: JSON.stringify(observation.date) ?? 'undefined' }));
    }
    const context = await CycleService.getStampContext(observation.date);
    observation.stamp = chooseStamp(observation, context);

    // Look-up and write in one transaction: two quick saves of the same new
    // date are serialised, the second merging into the first's row.
    await db.transaction('rw', db.observations, db.settings, async () => {
      await markEvaluationPending();
      const stored = await db.observations.where('date').equals(observation.date).first();
      if (expected && !sameStoredDay(stored, expected.stored)) throw new StaleDayError(stored);
      observation.updatedAt = laterStamp(Date.now(), stored?.updatedAt, await deletionTimeOf(observation.date));
      await forgetDeletion(observation.date);
      if (stored) {
        await db.observations.put(mergeInto(stored, observation));
      } else {
        const fresh = withoutUndefined(observation);
        delete fresh.id;
        await db.observations.add(fresh);
      }
    });

    await evaluateAfterWrite();
    afterLocalChange();
  },

  async getByDate(date: LocalDate): Promise<Observation | undefined> {
    return db.observations.where('date').equals(date).first();
  },

  /** Observations from `from` to `to`, both days included, ordered by date. */
  async getRange(from: LocalDate, to: LocalDate): Promise<Observation[]> {
    if (from > to) return [];
    return db.observations.where('date').between(from, to, true, true).toArray();
  },

  async getByCycle(cycleId: number): Promise<Observation[]> {
    return db.observations.where('cycleId').equals(cycleId).sortBy('date');
  },

  async getAll(): Promise<Observation[]> {
    return db.observations.orderBy('date').toArray();
  },

  /** Deletes the day and records the deletion, so that the other devices remove it too. */
  async delete(date: LocalDate, expected?: ExpectedDay): Promise<void> {
    await db.transaction('rw', db.observations, db.settings, async () => {
      await markEvaluationPending();
      const stored = await db.observations.where('date').equals(date).first();
      if (expected && !sameStoredDay(stored, expected.stored)) throw new StaleDayError(stored);
      if (!stored) return;
      await db.observations.delete(stored.id!);
      await recordDeletion(date, stored.updatedAt);
    });
    await evaluateAfterWrite();
    afterLocalChange();
  },

  /** Writes every observation's stamp afresh, in date order, whether or not it changed. */
  async recomputeAllStamps(): Promise<void> {
    const all = await db.observations.orderBy('date').toArray();
    for (const observation of all) {
      const context = await CycleService.getStampContext(observation.date);
      const stamp = chooseStamp(observation, context);
      if (observation.id !== undefined) await db.observations.update(observation.id, { stamp });
    }
  },
};
