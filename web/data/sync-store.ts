/**
 * The local writes of sync and of "Clear All Data": a merge plan applied,
 * the whole chart replaced by the account's copy, the chart cleared. Each
 * writes the evaluation marker in its own transaction and evaluates after,
 * and each keeps the list of recently deleted days that the sealed copy
 * carries to the other devices.
 */
import { deletionHorizon, deletionsByDate, indexByDate, laterStamp, planMerge, withoutId, type Deletion } from '../core/merge';
import type { Cycle, Observation, Settings } from '../core/records';
import { CycleService } from './cycles';
import { db, markEvaluationPending } from './db';

/**
 * Key of the row in `settings` that holds the deleted days. The settings
 * record itself is key 1; readers of the settings never see this row.
 */
const DELETED_DAYS_KEY = 'deletedDays';

interface DeletedDaysRow {
  id: string;
  deleted: Deletion[];
}

function deletedTable() {
  return db.table<DeletedDaysRow, string>('settings');
}

/** Inside a transaction that includes `settings`: the deleted days kept now. */
async function readDeleted(): Promise<Deletion[]> {
  const row = await deletedTable().get(DELETED_DAYS_KEY);
  return Array.isArray(row?.deleted) ? row.deleted : [];
}

/** Inside a transaction that includes `settings`: keeps `deleted` (those within the horizon; an empty list removes the row). */
async function writeDeleted(deleted: readonly Deletion[], now = Date.now()): Promise<void> {
  const horizon = deletionHorizon(now);
  const kept = deleted.filter((d) => d.at >= horizon);
  if (kept.length) await deletedTable().put({ id: DELETED_DAYS_KEY, deleted: kept });
  else await deletedTable().delete(DELETED_DAYS_KEY);
}

/** Inside a save's transaction: the time a deletion of `date` was recorded, if one is kept. */
export async function deletionTimeOf(date: string): Promise<string | undefined> {
  return deletionsByDate(await readDeleted()).get(date);
}

/** Inside a save's transaction: the day is recorded again, so its deletion no longer stands. */
export async function forgetDeletion(date: string): Promise<void> {
  const deleted = await readDeleted();
  if (deleted.some((d) => d.date === date)) await writeDeleted(deleted.filter((d) => d.date !== date));
}

/**
 * Inside an import's transaction: days she takes from a backup stand again.
 * A kept deletion of such a day is dropped and the record stamped after it,
 * so that no merge removes the day once more.
 */
export async function reviveDeletedDays(records: Observation[]): Promise<void> {
  const deleted = await readDeleted();
  if (!deleted.length) return;
  const byDate = deletionsByDate(deleted);
  const now = Date.now();
  for (const record of records) {
    const at = byDate.get(record.date);
    if (at) record.updatedAt = laterStamp(now, record.updatedAt, at);
  }
  const revived = new Set(records.map((r) => r.date));
  await writeDeleted(
    deleted.filter((d) => !revived.has(d.date)),
    now,
  );
}

/** Inside a delete's transaction: `date` was deleted, later than its record (`updatedAt`) was written. */
export async function recordDeletion(date: string, updatedAt: string | undefined): Promise<void> {
  const now = Date.now();
  const deleted = (await readDeleted()).filter((d) => d.date !== date);
  deleted.push({ date, at: laterStamp(now, updatedAt) });
  await writeDeleted(deleted, now);
}

/** What this device holds for an upload or a comparison, read in one transaction. */
export interface LocalChart {
  observations: Observation[];
  cycles: Cycle[];
  settings: Settings | null;
  deleted: Deletion[];
}

export async function readLocalChart(): Promise<LocalChart> {
  return db.transaction('r', db.observations, db.cycles, db.settings, async () => ({
    observations: await db.observations.toArray(),
    cycles: await db.cycles.toArray(),
    settings: (await db.settings.get(1)) ?? null,
    deleted: await readDeleted(),
  }));
}

export async function readLocalObservations(): Promise<Observation[]> {
  return db.observations.toArray();
}

/** What a merge did to this device's days. */
export interface MergeWrite {
  /** Records added or replaced from the copy. */
  pulled: number;
  /** Local records removed by a later deletion elsewhere. */
  removed: number;
  /** Days where this device holds what the copy lacks: an upload is due. */
  pushed: number;
}

/**
 * Merges the copy's records and deletions into this device: planned and
 * written in one transaction, so that a save landing meanwhile is neither
 * overwritten by an older record nor lost. Evaluates the cycles after a write.
 */
export async function applyMerge(records: readonly Observation[], deleted: readonly Deletion[]): Promise<MergeWrite> {
  const now = Date.now();
  const result = await db.transaction('rw', db.observations, db.settings, async () => {
    const local = await db.observations.toArray();
    const localDeleted = await readDeleted();
    const plan = planMerge(local, records, localDeleted, deleted, deletionHorizon(now));
    const pulled = plan.additions.length + plan.replacements.length;
    const removed = plan.removals.length;
    if (pulled || removed) {
      await markEvaluationPending();
      if (removed) await db.observations.bulkDelete(plan.removals.map((o) => o.id!));
      if (plan.additions.length) await db.observations.bulkAdd(plan.additions);
      if (plan.replacements.length)
        await db.observations.bulkPut(plan.replacements.map(({ local, record }) => ({ ...record, id: local.id! })));
    }
    if (!sameDeletions(localDeleted, plan.deleted)) await writeDeleted(plan.deleted, now);
    return { pulled, removed, pushed: plan.pushed };
  });
  if (result.pulled || result.removed) await CycleService.evaluateCycles();
  return result;
}

function sameDeletions(a: readonly Deletion[], b: readonly Deletion[]): boolean {
  if (a.length !== b.length) return false;
  const byDate = deletionsByDate(a);
  return b.every((d) => byDate.get(d.date) === d.at);
}

/**
 * Replaces this device's observations and cycles with the copy's (one record
 * per date, the later in the list), its settings when the copy has some, and
 * its deleted days; then evaluates the cycles.
 */
export async function replaceLocalChart(copy: {
  observations: readonly Observation[];
  cycles: readonly Cycle[];
  settings: Settings | null;
  deleted: readonly Deletion[];
}): Promise<void> {
  const observations = [...indexByDate(copy.observations).values()].map(withoutId);
  await db.transaction('rw', db.observations, db.cycles, db.settings, async () => {
    await markEvaluationPending();
    await db.observations.clear();
    await db.cycles.clear();
    if (copy.cycles.length) await db.cycles.bulkAdd(copy.cycles.map(({ id: _id, ...rest }) => rest as Cycle));
    if (observations.length) await db.observations.bulkAdd(observations);
    if (copy.settings) await db.settings.put({ ...copy.settings, id: 1 });
    await writeDeleted(copy.deleted.filter((d) => !observations.some((o) => o.date === d.date)));
  });
  await CycleService.evaluateCycles();
}

/**
 * "Clear All Data": empties the observations and cycles in one transaction
 * (settings stay). `asDeleted` records every cleared day as deleted, so that
 * a merge does not bring them back; without it the account's copy keeps them
 * and the next merge returns them. Returns the deleted days now kept.
 */
export async function clearChartData({ asDeleted }: { asDeleted: boolean }): Promise<Deletion[]> {
  const now = Date.now();
  const deleted = await db.transaction('rw', db.observations, db.cycles, db.settings, async () => {
    await markEvaluationPending();
    const byDate = deletionsByDate(await readDeleted());
    if (asDeleted) {
      for (const o of await db.observations.toArray()) {
        if (typeof o.date === 'string') byDate.set(o.date, laterStamp(now, o.updatedAt, byDate.get(o.date)));
      }
    }
    await db.observations.clear();
    await db.cycles.clear();
    const list = [...byDate].map(([date, at]) => ({ date, at }));
    await writeDeleted(list, now);
    return readDeleted();
  });
  await CycleService.evaluateCycles();
  return deleted;
}

/** Adds deletions for days of the account's copy (when clearing it too): kept like local ones. */
export async function addDeletions(extra: readonly Deletion[]): Promise<void> {
  await db.transaction('rw', db.settings, async () => {
    const byDate = deletionsByDate([...(await readDeleted()), ...extra]);
    await writeDeleted([...byDate].map(([date, at]) => ({ date, at })));
  });
}
