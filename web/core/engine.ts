/**
 * The cycle rules as pure functions over in-memory records: boundaries,
 * reconciliation with stored rows, assignments, Peak Days, stamp contexts and
 * stamps. `CycleService` (web/data/cycles.ts) reads the database, calls these
 * and writes their results.
 *
 * Records may come from an import or a sync, so every field is read
 * defensively. An observation whose `date` is not a real "YYYY-MM-DD" date
 * takes no part in cycles: it is kept, belongs to no cycle and is stamped
 * with the empty context.
 */
import { isFlowCode, isMucus, isPeakType } from './codes';
import { dayNumber, isValidLocalDate } from './dates';
import type { ExplainFacts } from './explain';
import type { Cycle, LocalDate, Observation } from './records';
import { chooseStamp, type StampContext } from './stamps';

/** A cycle as derived from the observations. */
export interface CycleBounds {
  startDate: LocalDate;
  endDate?: LocalDate;
  length?: number;
}

/** A stored cycle row with its key. */
export type StoredCycle = Cycle & { id: number };
/** A stored observation with its key. */
export type StoredObservation = Observation & { id: number };

const SHIELD_DAYS = 14;
const FLOW_GAP_DAYS = 14;
const DRY_COUNT = 3;

export const isFlowDay = (o: Observation): boolean => isFlowCode(o.bleeding);
export const isForcedStart = (o: Observation): boolean => o.isCycleStart === true;

const byDateThenId = (a: Observation, b: Observation): number => (a.date < b.date ? -1 : a.date > b.date ? 1 : compareKeys(a.id, b.id));

function compareKeys(a: unknown, b: unknown): number {
  if (typeof a === 'number' && typeof b === 'number') return a - b;
  return String(a) < String(b) ? -1 : String(a) > String(b) ? 1 : 0;
}

/** Splits observations into those with a real date (ordered by date) and the rest. */
export function partitionByDate<T extends Observation>(observations: readonly T[]): { dated: T[]; undated: T[] } {
  const dated: T[] = [];
  const undated: T[] = [];
  for (const o of observations) (isValidLocalDate(o?.date) ? dated : undated).push(o);
  dated.sort(byDateThenId);
  return { dated, undated };
}

/**
 * 1. Cycle boundaries from observations ordered by date (all with real dates).
 * Empty when there are none.
 */
export function computeBoundaries(dated: readonly Observation[]): CycleBounds[] {
  const starts: LocalDate[] = [];
  let startDay = 0;
  let forced = false;
  let dryCount = 0;
  let lastFlowDay = -Infinity;
  let previousDate: LocalDate | undefined;

  for (const o of dated) {
    if (o.date === previousDate) continue; // a second record for one day adds nothing
    previousDate = o.date;
    const day = dayNumber(o.date);
    const flow = isFlowDay(o);
    const forcedStart = isForcedStart(o);

    if (starts.length === 0) {
      starts.push(o.date);
      startDay = day;
      forced = forcedStart;
    } else {
      const shielded = forced && day - startDay < SHIELD_DAYS;
      const natural = flow && !shielded && (dryCount >= DRY_COUNT || day - lastFlowDay >= FLOW_GAP_DAYS);
      if (forcedStart || natural) {
        starts.push(o.date);
        startDay = day;
        forced = forcedStart;
        dryCount = 0;
      }
    }
    if (flow) {
      lastFlowDay = day;
      dryCount = 0;
    } else {
      dryCount += 1;
    }
  }

  return starts.map((startDate, i) => {
    const endDate = starts[i + 1];
    return endDate === undefined ? { startDate } : { startDate, endDate, length: dayNumber(endDate) - dayNumber(startDate) };
  });
}

/** What to do with one derived cycle: keep a stored row (updating it when needed) or add a row. */
export interface CyclePlanEntry {
  bounds: CycleBounds;
  /** The stored row kept for this cycle. */
  keepId?: number;
  /** True when the kept row's `endDate` or `length` differ from the derived ones. */
  update: boolean;
}

export interface ReconciliationPlan {
  /** Stored rows whose start date is no derived cycle's start. */
  deleteIds: number[];
  entries: CyclePlanEntry[];
}

/**
 * 2. Reconciliation of derived cycles with the stored rows. For each derived
 * cycle the first stored row with that start date (lowest id first) is kept;
 * further rows with the same start date are left alone; rows with any other
 * start date are deleted.
 */
export function planReconciliation(bounds: readonly CycleBounds[], stored: readonly StoredCycle[]): ReconciliationPlan {
  const starts = new Set(bounds.map((b) => b.startDate));
  const firstByStart = new Map<LocalDate, StoredCycle>();
  const deleteIds: number[] = [];
  for (const row of [...stored].sort(byStartThenId)) {
    // Rows keyed by anything but a number (possible only through imports) are replaced.
    if (isCycleKey(row.id) && typeof row.startDate === 'string' && starts.has(row.startDate)) {
      if (!firstByStart.has(row.startDate)) firstByStart.set(row.startDate, row);
    } else {
      deleteIds.push(row.id);
    }
  }
  const entries = bounds.map((b): CyclePlanEntry => {
    const row = firstByStart.get(b.startDate);
    if (!row) return { bounds: b, update: false };
    const same =
      row.endDate === b.endDate &&
      row.length === b.length &&
      hasField(row, 'endDate') === (b.endDate !== undefined) &&
      hasField(row, 'length') === (b.length !== undefined);
    return { bounds: b, keepId: row.id, update: !same };
  });
  return { deleteIds, entries };
}

const hasField = (o: object, key: string): boolean => Object.prototype.hasOwnProperty.call(o, key);

function byStartThenId(a: Cycle, b: Cycle): number {
  const sa = typeof a.startDate === 'string' ? a.startDate : '';
  const sb = typeof b.startDate === 'string' ? b.startDate : '';
  return sa < sb ? -1 : sa > sb ? 1 : compareKeys(a.id, b.id);
}

/** Cycle ids for observations ordered by date, given the cycles (with ids) in start order. */
export function assignCycles(dated: readonly Observation[], cycles: readonly (CycleBounds & { id: number })[]): number[] {
  const out: number[] = new Array(dated.length);
  let c = 0;
  for (let i = 0; i < dated.length; i++) {
    const date = dated[i]!.date;
    while (c + 1 < cycles.length && cycles[c + 1]!.startDate <= date) c++;
    out[i] = cycles[c]!.id;
  }
  return out;
}

/**
 * 3. A cycle's Peak Day from its observations ordered by date: the latest
 * marked day, otherwise the latest peak-type day that is not the last
 * observation; undefined when there is neither.
 */
export function detectPeakDay(cycleObservations: readonly Observation[]): LocalDate | undefined {
  let marked: LocalDate | undefined;
  let peakType = -1;
  for (let i = 0; i < cycleObservations.length; i++) {
    const o = cycleObservations[i]!;
    if (o.isPeakDay === true) marked = o.date;
    if (isPeakType(o.mucusStretch, o.mucusCharacteristics)) peakType = i;
  }
  if (marked !== undefined) return marked;
  if (peakType >= 0 && peakType < cycleObservations.length - 1) return cycleObservations[peakType]!.date;
  return undefined;
}

/** What a cycle contributes to the stamp contexts of its days. */
export interface CycleFacts {
  /** Peak dates in ascending order. */
  peaks: LocalDate[];
  /** The cycle's first mucus day. */
  firstMucus?: LocalDate;
}

/**
 * Facts of a cycle from its row and its observations (any order): the marked
 * Peak Days, or else the row's `peakDay`; the first mucus day.
 */
export function cycleFacts(cycle: Pick<Cycle, 'peakDay'>, cycleObservations: readonly Observation[]): CycleFacts {
  const peaks: LocalDate[] = [];
  let firstMucus: LocalDate | undefined;
  for (const o of cycleObservations) {
    if (!isValidLocalDate(o?.date)) continue;
    if (o.isPeakDay === true) peaks.push(o.date);
    if (isMucus(o.mucusStretch) && (firstMucus === undefined || o.date < firstMucus)) firstMucus = o.date;
  }
  if (peaks.length === 0 && isValidLocalDate(cycle.peakDay)) peaks.push(cycle.peakDay);
  peaks.sort();
  return firstMucus === undefined ? { peaks } : { peaks, firstMucus };
}

/** 5. The stamp context of a date inside a cycle with the given facts. */
export function stampContext(date: LocalDate, facts: CycleFacts): StampContext {
  const fertile: StampContext = facts.firstMucus !== undefined && facts.firstMucus <= date ? { inFertileWindow: true } : {};
  const { peaks } = facts;
  if (peaks.length === 0) return fertile;
  // Latest peak on or before the date.
  let lo = 0;
  let hi = peaks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (peaks[mid]! <= date) lo = mid + 1;
    else hi = mid;
  }
  const p = peaks[lo - 1];
  if (p === undefined) return fertile;
  if (p === date) return { peakDay: date };
  const n = dayNumber(date) - dayNumber(p);
  if (n >= 1 && n <= 3) return { peakDay: p, postPeakCount: n as 1 | 2 | 3 };
  return { peakDay: p, pastPostPeakWindow: true };
}

/** A day's stamp context, and the facts its stamp's explanation names. */
export interface StampDetails {
  context: StampContext;
  facts: ExplainFacts;
}

/** The stamp details of a date in a cycle, from the cycle's row and its observations. */
export function stampDetails(date: LocalDate, cycle: Pick<Cycle, 'peakDay'>, cycleObservations: readonly Observation[]): StampDetails {
  const facts = cycleFacts(cycle, cycleObservations);
  return { context: stampContext(date, facts), facts: facts.firstMucus ? { firstMucusDay: facts.firstMucus } : {} };
}

/**
 * The stamp details of an observation among all of a chart's records, as the
 * stores give them for a stored day: empty for a date outside the calendar
 * or a day in no cycle.
 */
export function chartStampDetails(o: Observation, cycles: readonly Cycle[], observations: readonly Observation[]): StampDetails {
  if (!isValidLocalDate(o.date)) return { context: {}, facts: {} };
  const id = resolveCycleId(o.date, o.cycleId, cycles);
  const cycle = id === undefined ? undefined : cycles.find((c) => c.id === id);
  if (!cycle) return { context: {}, facts: {} };
  const members = observations.filter((m) => m.cycleId === id);
  return stampDetails(o.date, cycle, members);
}

/**
 * The cycle a date belongs to for its stamp context: the observation's own
 * `cycleId` when it has one, otherwise the stored row whose range contains
 * the date (the latest start wins; among rows with the same start, the
 * lowest id, which is the one the evaluation keeps up to date).
 */
export function resolveCycleId(date: LocalDate, observationCycleId: unknown, cycles: readonly Cycle[]): number | undefined {
  if (isCycleKey(observationCycleId)) return observationCycleId;
  let best: Cycle | undefined;
  for (const c of cycles) {
    if (typeof c.startDate !== 'string' || c.startDate > date) continue;
    if (typeof c.endDate === 'string' && date >= c.endDate) continue;
    if (!best || c.startDate > best.startDate || (c.startDate === best.startDate && compareKeys(c.id, best.id) < 0)) best = c;
  }
  return best?.id;
}

export const isCycleKey = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/**
 * 4. Stamps of every observation, computed from the stored state given: the
 * observations (with their `cycleId`) and the cycle rows (with their
 * `peakDay`). Returns only the observations whose stored `stamp` differs,
 * keyed by id, in key order.
 */
export function deriveStampChanges(observations: readonly StoredObservation[], cycles: readonly StoredCycle[]): Map<number, string> {
  const byId = new Map<number, StoredCycle>();
  for (const c of cycles) byId.set(c.id, c);
  const members = new Map<number, Observation[]>();
  for (const o of observations) {
    if (!isCycleKey(o.cycleId)) continue;
    let list = members.get(o.cycleId);
    if (!list) members.set(o.cycleId, (list = []));
    list.push(o);
  }
  const facts = new Map<number, CycleFacts>();
  const factsOf = (id: number): CycleFacts | undefined => {
    let f = facts.get(id);
    if (!f) {
      const cycle = byId.get(id);
      if (!cycle) return undefined;
      facts.set(id, (f = cycleFacts(cycle, members.get(id) ?? [])));
    }
    return f;
  };

  const changes = new Map<number, string>();
  for (const o of [...observations].sort((a, b) => compareKeys(a.id, b.id))) {
    let context: StampContext = {};
    if (isValidLocalDate(o.date)) {
      const id = resolveCycleId(o.date, o.cycleId, cycles);
      const f = id === undefined ? undefined : factsOf(id);
      if (f) context = stampContext(o.date, f);
    }
    const stamp = chooseStamp(o, context);
    if (o.stamp !== stamp) changes.set(o.id, stamp);
  }
  return changes;
}

/** Peak Days of every row from the observations by their `cycleId`; only rows whose stored `peakDay` differs. */
export function derivePeakChanges(
  observations: readonly Observation[],
  cycles: readonly StoredCycle[],
): Map<number, LocalDate | undefined> {
  const members = new Map<number, Observation[]>();
  for (const c of cycles) members.set(c.id, []);
  for (const o of observations) {
    if (!isCycleKey(o.cycleId) || !isValidLocalDate(o.date)) continue;
    members.get(o.cycleId)?.push(o);
  }
  const changes = new Map<number, LocalDate | undefined>();
  for (const c of [...cycles].sort((a, b) => a.id - b.id)) {
    const list = members.get(c.id)!.sort(byDateThenId);
    const peak = detectPeakDay(list);
    if (c.peakDay !== peak || (peak === undefined && hasField(c, 'peakDay'))) changes.set(c.id, peak);
  }
  return changes;
}

/** Everything an evaluation writes after the cycle rows are settled. */
export interface Derivation {
  /** Observations whose `cycleId` changes (undefined: remove it). */
  cycleIds: Map<number, number | undefined>;
  /** Cycle rows whose `peakDay` changes (undefined: remove it). */
  peakDays: Map<number, LocalDate | undefined>;
  /** Observations whose `stamp` changes. */
  stamps: Map<number, string>;
}

/**
 * Assignments, Peak Days and stamps once the cycle rows exist. `cycles` is the
 * table after reconciliation (every row, including rows left alone), and
 * `derived` the rows of the derived cycles in start order.
 */
export function deriveAfterReconciliation(
  observations: readonly StoredObservation[],
  derived: readonly (CycleBounds & { id: number })[],
  cycles: readonly StoredCycle[],
): Derivation {
  const { dated, undated } = partitionByDate(observations);
  const ids = derived.length ? assignCycles(dated, derived) : [];
  const cycleIds = new Map<number, number | undefined>();
  const current: StoredObservation[] = [];
  dated.forEach((o, i) => {
    const id = ids[i];
    if (o.cycleId !== id || !hasField(o, 'cycleId')) cycleIds.set(o.id, id);
    current.push(o.cycleId === id ? o : { ...o, cycleId: id });
  });
  for (const o of undated) {
    if (hasField(o, 'cycleId')) {
      cycleIds.set(o.id, undefined);
      const { cycleId: _drop, ...rest } = o;
      current.push(rest as StoredObservation);
    } else {
      current.push(o);
    }
  }

  const peakDays = derivePeakChanges(current, cycles);
  const withPeaks = cycles.map((c) => {
    if (!peakDays.has(c.id)) return c;
    const peakDay = peakDays.get(c.id);
    const { peakDay: _old, ...rest } = c;
    return peakDay === undefined ? rest : { ...rest, peakDay };
  });
  const stamps = deriveStampChanges(current, withPeaks);
  return { cycleIds, peakDays, stamps };
}

/**
 * The whole derivation in memory, with made-up ids for added rows: what an
 * evaluation would store, for checks and measurements.
 */
export function evaluateInMemory(
  observations: readonly StoredObservation[],
  stored: readonly StoredCycle[],
): { plan: ReconciliationPlan; cycles: StoredCycle[]; derivation: Derivation } | undefined {
  const { dated } = partitionByDate(observations);
  if (dated.length === 0) return undefined;
  const plan = planReconciliation(computeBoundaries(dated), stored);
  const firstId = stored.reduce((m, c) => Math.max(m, isCycleKey(c.id) ? c.id : 0), 0) + 1;
  const additions = plan.entries.filter((e) => e.keepId === undefined).length;
  const { derived, cycles } = tableAfterReconciliation(
    plan,
    stored,
    Array.from({ length: additions }, (_, i) => firstId + i),
  );
  return { plan, cycles, derivation: deriveAfterReconciliation(observations, derived, cycles) };
}

/**
 * The cycle table once a plan is carried out: the stored rows less the
 * deleted ones, each planned cycle under its kept id or the next of
 * `addedIds` (one per added row, in plan order) with its bounds set. Also the
 * planned cycles with their ids, in start order.
 */
export function tableAfterReconciliation(
  plan: ReconciliationPlan,
  stored: readonly StoredCycle[],
  addedIds: readonly number[],
): { derived: (CycleBounds & { id: number })[]; cycles: StoredCycle[] } {
  const deleted = new Set(plan.deleteIds);
  const byId = new Map(stored.filter((c) => !deleted.has(c.id)).map((c) => [c.id, c] as const));
  let added = 0;
  const derived = plan.entries.map((e) => {
    const id = e.keepId ?? addedIds[added++]!;
    byId.set(id, { ...withBounds(byId.get(id), e.bounds), id });
    return { ...e.bounds, id };
  });
  return { derived, cycles: [...byId.values()] };
}

/** A row with its start, end and length set to the derived ones (end and length removed when open). */
export function withBounds(row: Cycle | undefined, bounds: CycleBounds): Cycle {
  const { endDate: _e, length: _l, ...rest } = row ?? { startDate: bounds.startDate };
  return { ...rest, ...bounds };
}
