import Dexie from 'dexie';
import { isValidLocalDate } from '../core/dates';
import {
  computeBoundaries,
  deriveAfterReconciliation,
  isCycleKey,
  partitionByDate,
  planReconciliation,
  resolveCycleId,
  stampDetails,
  tableAfterReconciliation,
  type StampDetails,
  type StoredCycle,
  type StoredObservation,
} from '../core/engine';
import type { Cycle, LocalDate } from '../core/records';
import type { StampContext } from '../core/stamps';
import { clearEvaluationPending, db } from './db';

/**
 * Evaluations run one after another: two quick saves would otherwise both see
 * a new start date as missing and each add a row for it.
 */
let queue: Promise<unknown> = Promise.resolve();

function serialized<T>(work: () => Promise<T>): Promise<T> {
  const run = queue.then(() => Dexie.ignoreTransaction(work));
  queue = run.catch(() => undefined);
  return run;
}

/**
 * One evaluation in one read-write transaction over cycles and observations:
 * boundaries, reconciliation, assignments, Peak Days and stamps are derived
 * in memory from one read of the history and written together, each record
 * at most once and only where something changed. The stored result is the
 * same as writing them in separate passes, with half the writes after an
 * import; a failure undoes all of it.
 */
async function evaluate(): Promise<void> {
  await db.transaction('rw', db.cycles, db.observations, db.settings, async () => {
    // Removed here, in the same transaction as the derived data it vouches for.
    await clearEvaluationPending();
    const observations = (await db.observations.toArray()) as StoredObservation[];
    const { dated } = partitionByDate(observations);
    if (dated.length === 0) return;
    const stored = (await db.cycles.toArray()) as StoredCycle[];
    const plan = planReconciliation(computeBoundaries(dated), stored);

    if (plan.deleteIds.length) await db.cycles.bulkDelete(plan.deleteIds);
    const updates = plan.entries.filter((e) => e.keepId !== undefined && e.update);
    if (updates.length) {
      await db.cycles.bulkUpdate(updates.map((e) => ({ key: e.keepId!, changes: { endDate: e.bounds.endDate, length: e.bounds.length } })));
    }
    const additions = plan.entries.filter((e) => e.keepId === undefined);
    const addedIds = additions.length
      ? await db.cycles.bulkAdd(
          additions.map((e) => ({ ...e.bounds })),
          { allKeys: true },
        )
      : [];

    const { derived, cycles } = tableAfterReconciliation(plan, stored, addedIds);
    const { cycleIds, peakDays, stamps } = deriveAfterReconciliation(observations, derived, cycles);
    await writePeakDays(peakDays);
    // Whole records from this transaction's own read: nothing else can have written them meanwhile.
    const changed = observations
      .filter((o) => cycleIds.has(o.id) || stamps.has(o.id))
      .map((o) => {
        const { cycleId: oldCycleId, ...rest } = o;
        const cycleId = cycleIds.has(o.id) ? cycleIds.get(o.id) : oldCycleId;
        const record: StoredObservation = cycleId === undefined ? rest : { ...rest, cycleId };
        const stamp = stamps.get(o.id);
        return stamp === undefined ? record : { ...record, stamp };
      });
    if (changed.length) await db.observations.bulkPut(changed);
  });
}

async function writePeakDays(changes: Map<number, LocalDate | undefined>): Promise<void> {
  if (!changes.size) return;
  await db.transaction('rw', db.cycles, () => db.cycles.bulkUpdate([...changes].map(([key, peakDay]) => ({ key, changes: { peakDay } }))));
}

/** The cycle engine: derives cycles, Peak Days and stamps from the stored observations. */
export const CycleService = {
  /** Every cycle, earliest start first. */
  async getAll(): Promise<Cycle[]> {
    return db.cycles.orderBy('startDate').toArray();
  },

  /**
   * Recomputes boundaries, assignments, Peak Days and stamps for the whole
   * history. With no dated observation it changes nothing.
   */
  evaluateCycles(): Promise<void> {
    return serialized(evaluate);
  },

  /**
   * The stamp context of one day from what is stored: the same result the
   * evaluation computes for that day. Not a real date: the empty context.
   */
  async getStampContext(date: LocalDate): Promise<StampContext> {
    return (await CycleService.getStampDetails(date)).context;
  },

  /** The stamp context of one day, with the cycle's first mucus day for the stamp's explanation. */
  async getStampDetails(date: LocalDate): Promise<StampDetails> {
    const none = { context: {}, facts: {} };
    if (!isValidLocalDate(date)) return none;
    const observation = await db.observations.where('date').equals(date).first();
    const candidates = isCycleKey(observation?.cycleId) ? [] : await db.cycles.where('startDate').belowOrEqual(date).toArray();
    const id = resolveCycleId(date, observation?.cycleId, candidates);
    if (id === undefined) return none;
    const cycle = await db.cycles.get(id);
    if (!cycle) return none;
    return stampDetails(date, cycle, await db.observations.where('cycleId').equals(id).toArray());
  },
};
