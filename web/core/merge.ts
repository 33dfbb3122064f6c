/**
 * The rule that reconciles this device's observations with the account's
 * server copy, as pure functions. Observations are matched by `date`; of two
 * records for one day that say different things, the one with the later
 * `updatedAt` wins, and on equal times the device's record stays. Nothing is
 * ever deleted: a day on either side survives the merge.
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

export interface MergePlan<T extends Observation = Observation> {
  /** Server records to add as new local records (without `id`). */
  additions: Observation[];
  /** Local records to replace whole by a server record (without its `id`), keyed by the local record. */
  replacements: { local: T; record: Observation }[];
  /** Local records the server copy lacks or holds in an older or equally old differing form: an upload is due. */
  pushed: number;
}

/** A copy without `id`: local ids are never taken over from the service. */
export function withoutId(o: Observation): Observation {
  const { id: _id, ...rest } = o;
  return rest;
}

/**
 * What a merge writes and whether it must upload. Server records go through
 * in their order; for a date that occurs twice on the server, the later
 * record counts (as in the comparison).
 */
export function planMerge<T extends Observation>(local: readonly T[], server: readonly Observation[]): MergePlan<T> {
  const mine = indexByDate(local);
  const theirs = indexByDate(server);
  const additions: Observation[] = [];
  const replacements: { local: T; record: Observation }[] = [];
  for (const [date, s] of theirs) {
    const o = mine.get(date);
    if (!o) additions.push(withoutId(s));
    else if (observationFingerprint(o) !== observationFingerprint(s) && changeTime(o) < changeTime(s)) {
      replacements.push({ local: o, record: withoutId(s) });
    }
  }
  let pushed = 0;
  for (const [date, o] of mine) {
    const s = theirs.get(date);
    if (!s || (observationFingerprint(o) !== observationFingerprint(s) && changeTime(o) >= changeTime(s))) pushed++;
  }
  return { additions, replacements, pushed };
}
