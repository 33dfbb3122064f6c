/** Rows of the shared chart (order, numbers, reach) and its column count: decided here, drawn by shared-chart.ts on the chart builder. */
import { daysBetween, isValidLocalDate } from '../../core/dates';
import type { Cycle, LocalDate, Observation } from '../../core/records';

export const MIN_COLUMNS = 35;

export interface SharedRow {
  cycle: Cycle;
  /** Oldest cycle = 1. */
  number: number;
  /** Days the row reaches: to its end date (not counted), else to its latest observed day, else 1. */
  dayCount: number;
  closed: boolean;
  /** Observations by day number (day 1 = the start date). */
  byDay: Map<number, Observation>;
}

/** Cycles with a real start date, newest first, with their observations placed by day; and the column count. */
export function planSharedChart(cycles: readonly Cycle[], observations: readonly Observation[]): { rows: SharedRow[]; columns: number } {
  const usable = cycles.filter((c) => isValidLocalDate(c.startDate));
  const oldestFirst = [...usable].sort((a, b) => (a.startDate < b.startDate ? -1 : a.startDate > b.startDate ? 1 : 0));
  const rows = oldestFirst.map((cycle, i): SharedRow => {
    const members = observations.filter((o) => o.cycleId === cycle.id && isValidLocalDate(o.date));
    const byDay = new Map<number, Observation>();
    for (const o of members) {
      const day = daysBetween(cycle.startDate, o.date) + 1;
      if (day >= 1) byDay.set(day, o);
    }
    const closed = isValidLocalDate(cycle.endDate) && cycle.endDate > cycle.startDate;
    let dayCount = 1;
    if (closed) dayCount = daysBetween(cycle.startDate, cycle.endDate as LocalDate);
    else if (byDay.size) dayCount = Math.max(...byDay.keys());
    return { cycle, number: i + 1, dayCount, closed, byDay };
  });
  const columns = Math.max(MIN_COLUMNS, ...rows.map((r) => r.dayCount));
  return { rows: rows.reverse(), columns };
}
