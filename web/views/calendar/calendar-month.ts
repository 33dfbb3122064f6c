import { parseDate } from '../../core/dates';
import type { LocalDate } from '../../core/records';

/** A shown month: year and month index 0 (January) to 11 (December). */
export interface YearMonth {
  year: number;
  month: number;
}

/** Year and month of a date. */
export function monthOf(date: LocalDate): YearMonth {
  const d = parseDate(date);
  return { year: d.getFullYear(), month: d.getMonth() };
}

/**
 * The month the calendar opens on: the current month when the user has
 * cycles, else the sample's month unless the sample was dismissed.
 */
export function defaultMonth(hasCycles: boolean, sampleDismissed: boolean, todayDate: LocalDate, sampleMonth: YearMonth): YearMonth {
  if (!hasCycles && !sampleDismissed) return { ...sampleMonth };
  return monthOf(todayDate);
}

/** The month `delta` months after `ym`, rolling over years. */
export function shiftMonth(ym: YearMonth, delta: number): YearMonth {
  const index = ym.year * 12 + ym.month + delta;
  const year = Math.floor(index / 12);
  return { year, month: index - year * 12 };
}
