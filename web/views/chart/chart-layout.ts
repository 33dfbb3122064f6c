import { daysBetween, isValidLocalDate } from '../../core/dates';
import type { Cycle, LocalDate, Observation } from '../../core/records';

/** Zoom level of the chart; carried by the container's `data-zoom` (absent for normal). */
export type { ChartZoom } from '../../data/storage';

export const MIN_COLUMNS = 35;
/**
 * Days 1 to this are drawn one column each whatever the rows hold. Beyond it
 * only days that matter get columns (recorded days, a finished cycle's end,
 * the open cycle's today), and a long stretch between two of them folds into
 * one gap column: a mistyped year then cannot make a table of thousands of
 * columns, and no recorded day is ever left out. Two years covers any real
 * cycle, long postpartum ones included.
 */
export const MAX_COLUMNS = 731;
/** Beyond MAX_COLUMNS, stretches up to this many days are drawn day by day rather than folded. */
export const MAX_BRIDGE = 31;

/**
 * One column of the table: a single day number, or (with `through`) a
 * folded stretch of days `day`..`through` in which no row has a record.
 */
export interface ChartColumn {
  day: number;
  through?: number;
}

/** How far a row extends, in day numbers (day 1 = the cycle's start date). */
export interface RowSpan {
  /** A finished cycle (one with an end date). */
  finished: boolean;
  /** Finished: the cycle's length. Open: the day number of its latest observation, or 1. */
  lastDay: number;
  /** Finished: its last day. Open: the later of its last day and today's day number. */
  reach: number;
}

/** Day number of a date in a cycle: the start date is day 1. */
export function dayNumber(startDate: LocalDate, date: LocalDate): number {
  return daysBetween(startDate, date) + 1;
}

/** Whether `date` falls within a row of the cycle starting on `startDate` with `span`. */
export function spanHolds(startDate: LocalDate, span: RowSpan, date: LocalDate): boolean {
  const day = dayNumber(startDate, date);
  return day >= 1 && day <= span.reach;
}

/** The span of a row of the user's chart; `observations` are the cycle's own, in any order. */
export function rowSpan(cycle: Cycle, observations: readonly Observation[], todayDate: LocalDate): RowSpan {
  if (cycle.endDate !== undefined) {
    const lastDay = daysBetween(cycle.startDate, cycle.endDate);
    return { finished: true, lastDay, reach: lastDay };
  }
  let lastDay = 1;
  for (const o of observations) {
    const n = dayNumber(cycle.startDate, o.date);
    if (n > lastDay) lastDay = n;
  }
  return { finished: false, lastDay, reach: Math.max(lastDay, dayNumber(cycle.startDate, todayDate)) };
}

/** The span of a sample row: its length, else the number of its observations. */
export function sampleRowSpan(cycle: Cycle, observationCount: number): RowSpan {
  const lastDay = cycle.length ?? observationCount;
  return { finished: cycle.endDate !== undefined, lastDay, reach: lastDay };
}

/** What the column plan needs to know of a row. */
export interface PlannedRow {
  span: RowSpan;
  /** Day numbers that hold a record. */
  recordedDays: Iterable<number>;
}

/**
 * The columns shared by every row: days 1 to the farthest row end (at least
 * 35), where a row ends at its length (finished) or its reach (open). Past
 * MAX_COLUMNS only the days that matter are kept, with long empty stretches
 * folded (see MAX_COLUMNS).
 */
export function planColumns(rows: readonly PlannedRow[]): ChartColumn[] {
  let extent = MIN_COLUMNS;
  const anchors = new Set<number>();
  for (const { span, recordedDays } of rows) {
    const end = span.finished ? span.lastDay : span.reach;
    if (!Number.isFinite(end)) continue;
    if (end > extent) extent = end;
    anchors.add(end);
    // The first day past a finished cycle, so its shaded end shows.
    if (span.finished) anchors.add(end + 1);
    for (const d of recordedDays) if (d >= 1 && d <= end) anchors.add(d);
  }
  const contiguous = Math.min(extent, MAX_COLUMNS);
  const columns: ChartColumn[] = [];
  for (let d = 1; d <= contiguous; d++) columns.push({ day: d });
  let last = contiguous;
  for (const d of [...anchors].filter((a) => a > contiguous && a <= extent).sort((a, b) => a - b)) {
    if (d - last - 1 > MAX_BRIDGE) columns.push({ day: last + 1, through: d - 1 });
    else for (let x = last + 1; x < d; x++) columns.push({ day: x });
    columns.push({ day: d });
    last = d;
  }
  return columns;
}

export type CellKind = 'recorded' | 'placeholder' | 'chart-empty' | 'empty' | 'gap';

/** What the cell of column `day` shows. Placeholders only where the chart offers them. */
export function cellKind(day: number, span: RowSpan, recorded: boolean, placeholders: boolean): CellKind {
  if (span.finished && day > span.lastDay) return 'chart-empty';
  if (recorded) return 'recorded';
  if (placeholders && day <= span.reach) return 'placeholder';
  return 'empty';
}

/** What the cell of a folded column shows: shaded past a finished cycle's end, else a gap. */
export function gapKind(column: Required<ChartColumn>, span: RowSpan): CellKind {
  return span.finished && column.day > span.lastDay ? 'chart-empty' : 'gap';
}

/**
 * Cycles in a drawable form: rows without a readable start date are left out
 * (the next cycle evaluation rebuilds them), an unreadable end date reads as open.
 */
export function drawableCycles(cycles: readonly Cycle[]): Cycle[] {
  const out: Cycle[] = [];
  for (const c of cycles) {
    if (!isValidLocalDate(c.startDate)) continue;
    if (c.endDate !== undefined && !isValidLocalDate(c.endDate)) {
      const { endDate: _dropped, ...open } = c;
      out.push(open);
    } else out.push(c);
  }
  return out;
}
