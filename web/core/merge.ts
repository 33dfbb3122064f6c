/**
 * The rule that reconciles this device's observations with the account's
 * copy, as pure functions. Observations are matched by `date`. Each side
 * holds for a day a record (timed by its `updatedAt`), a deletion (timed by
 * when it happened), or nothing; the later of the two wins. On equal times a
 * deletion beats a record, and of two records the one with the greater
 * fingerprint wins, so every device settles a tie the same way.
 */
import type { LocalDate, Observation } from './records';

/**
 * What a record says, as JSON text with the fields in a fixed order. `id`,
 * `date`, `cycleId`, `stamp` and `updatedAt` take no part: the date is the key
 * and the rest is device-local or derived.
 */
export function observationFingerprint(o: Observation): string {
  const loose = o as unknown as Record<string, unknown>;
  const orNull = (key: string): unknown => (loose[key] === undefined ? null : loose[key]);
  const list = Array.isArray(o.mucusCharacteristics) ? [...o.mucusCharacteristics].sort() : [];
  return JSON.stringify({
    bleeding: orNull('bleeding'),
    brown: o.brown === true,
    mucusStretch: orNull('mucusStretch'),
    mucusCharacteristics: list,
    frequency: orNull('frequency'),
    isPeakDay: o.isPeakDay === true,
    isCycleStart: o.isCycleStart === true,
    stampOverride: orNull('stampOverride'),
    intercourse: o.intercourse === true,
    notes: typeof o.notes === 'string' ? o.notes.trim() : '',
  });
}

/** The time a record was last saved, compared as text; a record without one is older than any. */
export function changeTime(o: Observation): string {
  return typeof o.updatedAt === 'string' ? o.updatedAt : '';
}

/** Records by date; of two records for one date the later in the list counts. Records without a text date are left out. */
export function indexByDate<T extends Observation>(records: readonly T[]): Map<LocalDate, T> {
  const byDate = new Map<LocalDate, T>();
  for (const o of records) if (typeof o?.date === 'string') byDate.set(o.date, o);
  return byDate;
}

export interface ObservationDiff {
  /** Dates only this device holds, ascending. */
  onlyLocal: LocalDate[];
  /** Dates only the server copy holds, ascending. */
  onlyServer: LocalDate[];
  /** Dates on both sides whose records say different things, ascending. */
  changed: LocalDate[];
}

const ascending = (dates: LocalDate[]): LocalDate[] => dates.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

export function diffObservations(local: readonly Observation[], server: readonly Observation[]): ObservationDiff {
  const mine = indexByDate(local);
  const theirs = indexByDate(server);
  const onlyLocal: LocalDate[] = [];
  const changed: LocalDate[] = [];
  for (const [date, o] of mine) {
    const s = theirs.get(date);
    if (!s) onlyLocal.push(date);
    else if (observationFingerprint(o) !== observationFingerprint(s)) changed.push(date);
  }
  const onlyServer = [...theirs.keys()].filter((date) => !mine.has(date));
  return { onlyLocal: ascending(onlyLocal), onlyServer: ascending(onlyServer), changed: ascending(changed) };
}

/** A copy without `id`: local ids are never taken over from the service. */
export function withoutId(o: Observation): Observation {
  const { id: _id, ...rest } = o;
  return rest;
}

/** A day deleted on some device, and when: carried in the sealed copy so that other devices remove it too. */
export interface Deletion {
  date: LocalDate;
  at: string;
}

/** Deletions are kept this long; a device away for longer may bring such a day back. */
export const DELETION_HORIZON_DAYS = 90;

/** The oldest deletion time still kept at `now` (ms). */
export function deletionHorizon(now: number): string {
  return new Date(now - DELETION_HORIZON_DAYS * 86_400_000).toISOString();
}

/**
 * The stamp of an edit or deletion: now, but always later than every
 * earlier stamp of the day (a record's `updatedAt`, a deletion's time), so
 * that it supersedes what it replaces even when this device's clock is behind.
 */
export function laterStamp(now: number, ...earlier: (string | undefined)[]): string {
  let ms = now;
  for (const text of earlier) {
    const t = typeof text === 'string' ? Date.parse(text) : NaN;
    if (Number.isFinite(t) && t + 1 > ms) ms = t + 1;
  }
  return new Date(ms).toISOString();
}

/** Deletions by date; of two for one date the later counts. */
export function deletionsByDate(deleted: readonly Deletion[]): Map<LocalDate, string> {
  const byDate = new Map<LocalDate, string>();
  for (const d of deleted) {
    const at = byDate.get(d.date);
    if (at === undefined || d.at > at) byDate.set(d.date, d.at);
  }
  return byDate;
}

/** A day's state on one side: a record, a deletion, or nothing (undefined). */
type Entry = { kind: 'record'; time: string; print: string; record: Observation } | { kind: 'gone'; time: string };

function recordEntry(o: Observation | undefined): Entry | undefined {
  return o ? { kind: 'record', time: changeTime(o), print: observationFingerprint(o), record: o } : undefined;
}

/** The later entry; on equal times a deletion, then the greater fingerprint. `a` wins a full tie. */
function later(a: Entry | undefined, b: Entry | undefined): Entry | undefined {
  if (!a) return b;
  if (!b) return a;
  if (a.time !== b.time) return a.time > b.time ? a : b;
  if (a.kind !== b.kind) return a.kind === 'gone' ? a : b;
  if (a.kind === 'record' && b.kind === 'record' && b.print > a.print) return b;
  return a;
}

const sameDay = (a: Entry | undefined, b: Entry | undefined): boolean =>
  a?.kind === 'record'
    ? b?.kind === 'record' && a.print === b.print
    : a?.kind === 'gone'
      ? b?.kind === 'gone' && b.time >= a.time
      : b === undefined;

export interface MergePlan<T extends Observation = Observation> {
  /** Server records to add as new local records (without `id`). */
  additions: Observation[];
  /** Local records to replace whole by a server record (without its `id`), keyed by the local record. */
  replacements: { local: T; record: Observation }[];
  /** Local records a later deletion removes. */
  removals: T[];
  /** The deletions this device keeps afterwards (within the horizon), ascending by date. */
  deleted: Deletion[];
  /** Days where this device holds what the copy lacks (a later record or deletion): an upload is due. */
  pushed: number;
}

/**
 * What a merge writes and whether it must upload. For a date that occurs
 * twice in a list, the later record counts (as in the comparison).
 * Deletions older than `horizon` still decide, but are not kept.
 */
export function planMerge<T extends Observation>(
  local: readonly T[],
  server: readonly Observation[],
  localDeleted: readonly Deletion[] = [],
  serverDeleted: readonly Deletion[] = [],
  horizon = '',
): MergePlan<T> {
  const mine = indexByDate(local);
  const theirs = indexByDate(server);
  const myGone = deletionsByDate(localDeleted);
  const theirGone = deletionsByDate(serverDeleted);
  const dates = new Set<LocalDate>([...mine.keys(), ...theirs.keys(), ...myGone.keys(), ...theirGone.keys()]);
  const plan: MergePlan<T> = { additions: [], replacements: [], removals: [], deleted: [], pushed: 0 };
  const gone = (time: string | undefined): Entry | undefined => (time === undefined ? undefined : { kind: 'gone', time });
  for (const date of dates) {
    const o = mine.get(date);
    const mineEntry = recordEntry(o);
    const here = later(mineEntry, gone(myGone.get(date)));
    const there = later(recordEntry(theirs.get(date)), gone(theirGone.get(date)));
    const winner = later(here, there);
    if (winner?.kind === 'gone') {
      if (o) plan.removals.push(o);
    } else if (winner && winner === there && !sameDay(here, there)) {
      if (!o) plan.additions.push(withoutId(winner.record));
      else if (mineEntry?.kind === 'record' && mineEntry.print !== winner.print)
        plan.replacements.push({ local: o, record: withoutId(winner.record) });
    }
    if (winner === here && !sameDay(here, there)) plan.pushed++;
    if (winner?.kind === 'gone' && winner.time >= horizon) plan.deleted.push({ date, at: winner.time });
  }
  plan.deleted.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
  return plan;
}
