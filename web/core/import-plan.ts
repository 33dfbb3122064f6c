/**
 * What importing a backup would do, decided before anything is written: the
 * new days, the days that say something other than what is stored (she
 * chooses for each), the days already the same, and the records refused with
 * their reasons. Every record passes the same check as a record from the
 * account's copy.
 */
import { addDays } from './dates';
import { laterStamp, observationFingerprint } from './merge';
import { t, type MessageKey } from './i18n';
import { checkObservationRecord, type RecordProblem } from './record-check';
import type { LocalDate, Observation } from './records';

export interface RefusedRecord {
  /** Position in the file's `observations`, from 0. */
  index: number;
  /** "Observation at index 3 has invalid date: 2025-02-30". */
  message: string;
}

export interface DifferingDay {
  date: LocalDate;
  /** The stored record, as stored (with its `id`). */
  mine: Observation;
  /** The backup's record, checked, without `id`. */
  backup: Observation;
}

export interface ImportPlan {
  /** The backup's days that are not stored, checked and without `id`, in date order. */
  added: Observation[];
  /** Days stored with other content, in date order. */
  differing: DifferingDay[];
  /** Days stored with the same content: nothing to do. */
  same: number;
  refused: RefusedRecord[];
}

/** For a differing day: keep the stored record, or take the backup's. */
export type DayChoice = 'mine' | 'backup';

/** What an import did. */
export interface ImportOutcome {
  added: number;
  replaced: number;
  /** Differing days left as stored. */
  kept: number;
  /** Days of the backup already stored with the same content. */
  unchanged: number;
  refused: number;
}

const REFUSALS: Readonly<Record<RecordProblem['problem'], MessageKey>> = {
  notObject: 'core.refusedNotObject',
  date: 'core.refusedDate',
  bleeding: 'core.refusedBleeding',
  mucusStretch: 'core.refusedMucusStretch',
  characteristics: 'core.refusedCharacteristics',
  characteristic: 'core.refusedCharacteristic',
  frequency: 'core.refusedFrequency',
};

/** "Observation at index 3 has invalid date: 2025-02-30". */
function refusal(index: number, problem: RecordProblem): string {
  return t(REFUSALS[problem.problem], 'value' in problem ? { index, value: problem.value } : { index });
}

const byDate = (a: { date: LocalDate }, b: { date: LocalDate }): number => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0);

/** Fields the record check drops when they hold null (the codes also when empty text). */
const BLANK_WHEN_EMPTY: readonly string[] = ['bleeding', 'mucusStretch', 'frequency'];
const BLANK_WHEN_NULL: readonly string[] = ['mucusCharacteristics', 'notes', 'stampOverride'];

/**
 * The fingerprint of a record as the import check would store it, so that a
 * blank code equals an absent one. (Without running the whole check: the
 * stored days of a long chart are compared on every preview.)
 */
export function contentKey(record: Observation): string {
  const loose = record as unknown as Record<string, unknown>;
  let copy: Record<string, unknown> | undefined;
  const drop = (field: string): void => {
    copy ??= { ...loose };
    delete copy[field];
  };
  for (const field of BLANK_WHEN_EMPTY) if (loose[field] === '' || loose[field] === null) drop(field);
  for (const field of BLANK_WHEN_NULL) if (loose[field] === null) drop(field);
  return observationFingerprint((copy ?? loose) as unknown as Observation);
}

/**
 * Plans the import of a backup's `observations` against the stored ones.
 * Of two records of the file for one date the first counts; a later one with
 * other content is refused, one with the same content is passed over.
 */
export function planImport(incoming: readonly unknown[], stored: readonly Observation[]): ImportPlan {
  const storedByDate = new Map<LocalDate, Observation>();
  for (const o of stored) if (typeof o?.date === 'string') storedByDate.set(o.date, o);
  const firstOfDate = new Map<LocalDate, { index: number; key: string }>();
  const plan: ImportPlan = { added: [], differing: [], same: 0, refused: [] };

  incoming.forEach((raw, index) => {
    const checked = checkObservationRecord(raw);
    if (!checked.ok) {
      plan.refused.push({ index, message: refusal(index, checked) });
      return;
    }
    const record = checked.record;
    const key = observationFingerprint(record);
    const first = firstOfDate.get(record.date);
    if (first) {
      if (first.key !== key) {
        plan.refused.push({
          index,
          message: t('core.refusedRepeatedDate', { index, date: record.date, first: first.index }),
        });
      }
      return;
    }
    firstOfDate.set(record.date, { index, key });
    const mine = storedByDate.get(record.date);
    if (!mine) plan.added.push(record);
    else if (contentKey(mine) === key) plan.same++;
    else plan.differing.push({ date: record.date, mine, backup: record });
  });
  plan.added.sort(byDate);
  plan.differing.sort(byDate);
  return plan;
}

/** A file's `cycleId` names a cycle of the chart it came from: the evaluation after the import sets it afresh. */
function withoutCycle(record: Observation): Observation {
  const { cycleId: _cycleId, ...rest } = record;
  return rest;
}

export interface ImportWrites {
  additions: Observation[];
  /** The backup's records under the stored `id`s, each with `updatedAt` later than the record it replaces. */
  replacements: { mine: Observation; record: Observation }[];
  kept: number;
}

/** The writes for the choices made; a differing day without a choice is kept as stored. */
export function importWrites(plan: ImportPlan, choices: ReadonlyMap<LocalDate, DayChoice>, now: Date): ImportWrites {
  const replacements: ImportWrites['replacements'] = [];
  let kept = 0;
  for (const day of plan.differing) {
    if (choices.get(day.date) !== 'backup') {
      kept++;
      continue;
    }
    const record: Observation = { ...withoutCycle(day.backup), id: day.mine.id, updatedAt: laterStamp(now.getTime(), day.mine.updatedAt) };
    replacements.push({ mine: day.mine, record });
  }
  return { additions: plan.added.map(withoutCycle), replacements, kept };
}

/** Dates in ascending order as runs of consecutive days: [first, last] pairs. */
export function dateRuns(dates: readonly LocalDate[]): [LocalDate, LocalDate][] {
  const runs: [LocalDate, LocalDate][] = [];
  for (const date of dates) {
    const last = runs[runs.length - 1];
    if (last && addDays(last[1], 1) === date) last[1] = date;
    else runs.push([date, date]);
  }
  return runs;
}
