import { daysBetween, isValidLocalDate } from '../core/dates';
import type { Cycle, LocalDate, Observation } from '../core/records';

/** Zoom level of the chart; carried by the container's `data-zoom` (absent for normal). */
export type { ChartZoom } from '../data/storage';

export const MIN_COLUMNS = 35;
/**
 * Upper bound on columns: one mistyped year would otherwise make a cycle of
 * thousands of days and a table too large to draw. Two years covers any real
 * cycle, long postpartum ones included.
 */
export const MAX_COLUMNS = 731;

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

/** Every row has this many columns: at least 35, enough for the farthest-reaching row. */
export function columnCount(reaches: readonly number[]): number {
  let n = MIN_COLUMNS;
  for (const r of reaches) if (Number.isFinite(r) && r > n) n = r;
  return Math.min(n, MAX_COLUMNS);
}

export type CellKind = 'recorded' | 'placeholder' | 'chart-empty' | 'empty';

/** What the cell of column `day` shows. Placeholders only where the chart offers them. */
export function cellKind(day: number, span: RowSpan, recorded: boolean, placeholders: boolean): CellKind {
  if (span.finished && day > span.lastDay) return 'chart-empty';
  if (recorded) return 'recorded';
  if (placeholders && day <= span.reach) return 'placeholder';
  return 'empty';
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
