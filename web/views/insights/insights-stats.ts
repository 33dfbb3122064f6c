import { daysBetween, isValidLocalDate } from '../../core/dates';
import type { Cycle, LocalDate } from '../../core/records';

/** A cycle's length: its stored `length`, else counted to its end; none for the open cycle. */
export function cycleLength(cycle: Cycle): number | undefined {
  if (typeof cycle.length === 'number' && Number.isFinite(cycle.length)) return cycle.length;
  if (isValidLocalDate(cycle.endDate) && isValidLocalDate(cycle.startDate)) return daysBetween(cycle.startDate, cycle.endDate);
  return undefined;
}

/** Lengths of every cycle that has one, in the given (start-date) order. */
export function cycleLengths(cycles: readonly Cycle[]): number[] {
  return cycles.map(cycleLength).filter((n): n is number => n !== undefined);
}

/** Mean length rounded to a whole number, halves up (28.5 gives 29); none without lengths. */
export function averageLength(lengths: readonly number[]): number | undefined {
  if (!lengths.length) return undefined;
  const mean = lengths.reduce((sum, n) => sum + n, 0) / lengths.length;
  return Math.floor(mean + 0.5);
}

/** Peak day of the last cycle that has one. */
export function latestPeakDay(cycles: readonly Cycle[]): LocalDate | undefined {
  for (let i = cycles.length - 1; i >= 0; i--) {
    const peak = cycles[i]?.peakDay;
    if (typeof peak === 'string' && peak !== '') return peak;
  }
  return undefined;
}

export interface Bar {
  length: number;
  x: number;
  y: number;
  width: number;
  height: number;
  centre: number;
}

export const CHART_WIDTH = 320;
export const CHART_HEIGHT = 180;
const PLOT_HEIGHT = 142;
const PLOT_TOP = 16;

/** Bar positions in the 320 x 180 box, oldest first; coordinates are not rounded. */
export function barGeometry(lengths: readonly number[]): Bar[] {
  const n = lengths.length;
  if (!n) return [];
  const top = Math.max(1, ...lengths);
  const slot = CHART_WIDTH / n;
  const width = Math.min(36, 0.6 * slot);
  return lengths.map((length, i) => {
    const h = (length / top) * PLOT_HEIGHT;
    const x = i * slot + (slot - width) / 2;
    const y = PLOT_TOP + (PLOT_HEIGHT - h);
    return { length, x, y, width, height: Math.max(h, 1), centre: x + width / 2 };
  });
}
