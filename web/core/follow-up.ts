/**
 * Follow-up figures: per-cycle numbers (length, Peak Day's cycle day,
 * post-peak length, days of mucus) and their mean and range over the latest
 * finished cycles. Counts only; the chart CSV's cycle summary reads its
 * columns from `cycleCounts`, so the two cannot differ.
 */
import { hasMucus } from './codes';
import { daysBetween, isValidLocalDate } from './dates';
import type { Cycle, Observation } from './records';

/** The counted columns of a cycle's row, each absent when it cannot be counted. */
export interface CycleCounts {
  /** The stored `length`; the running cycle has none. */
  length?: number;
  /** Cycle day of the Peak Day (the start date is day 1). */
  peakDayNumber?: number;
  /** Days after the Peak Day up to the end: length − Peak Day #. */
  postPeak?: number;
}

const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');

/** A cycle row's counts as the chart CSV writes them. */
export function cycleCounts(cycle: Cycle): CycleCounts {
  const length = typeof cycle.length === 'number' && Number.isFinite(cycle.length) ? cycle.length : undefined;
  const peakDay = textOf(cycle.peakDay);
  const startDate = textOf(cycle.startDate);
  const day = peakDay && startDate ? daysBetween(startDate, peakDay) + 1 : NaN;
  const counts: CycleCounts = {};
  if (length !== undefined) counts.length = length;
  if (Number.isFinite(day)) {
    counts.peakDayNumber = day;
    if (length) counts.postPeak = length - day;
  }
  return counts;
}

export interface CycleFigures extends CycleCounts {
  /** Position in start order, oldest = 1 (the CSV's "Cycle #"). */
  number: number;
  startDate: string;
  /** Empty on the running cycle. */
  endDate: string;
  peakDay: string;
  /** The running cycle: no end date. Left out of the means. */
  open: boolean;
  /**
   * Days of mucus: dates in the cycle with a mucus stretch code recorded (6,
   * 8, 10, 10DL, 10SL, 10WL — anything but dry 0, damp 2, wet 2W, shiny 4),
   * as the engine reads a mucus day. Each date counts once.
   */
  mucusDays: number;
}

/**
 * The figures of each cycle, in the given (start-date) order. An
 * observation belongs to the cycle its `cycleId` names; undated ones count nowhere.
 */
export function cycleFigures(cycles: readonly Cycle[], observations: readonly Observation[]): CycleFigures[] {
  const mucusDates = new Map<unknown, Set<string>>();
  for (const o of observations) {
    if (!o || o.cycleId === undefined || !isValidLocalDate(o.date) || !hasMucus(o)) continue;
    let dates = mucusDates.get(o.cycleId);
    if (!dates) mucusDates.set(o.cycleId, (dates = new Set()));
    dates.add(o.date);
  }
  return cycles.map((cycle, i) => {
    const endDate = textOf(cycle.endDate);
    return {
      number: i + 1,
      startDate: textOf(cycle.startDate),
      endDate,
      peakDay: textOf(cycle.peakDay),
      open: endDate === '',
      ...cycleCounts(cycle),
      mucusDays: cycle.id === undefined ? 0 : (mucusDates.get(cycle.id)?.size ?? 0),
    };
  });
}

/** Mean and range of one column; `mean` is not rounded. */
export interface Spread {
  count: number;
  mean: number;
  min: number;
  max: number;
}

export const FIGURE_COLUMNS = ['length', 'peakDayNumber', 'postPeak', 'mucusDays'] as const;
export type FigureColumn = (typeof FIGURE_COLUMNS)[number];

export interface WindowSummary {
  /** How many finished cycles were asked for (6, 12). */
  window: number;
  /** How many there were: at most `window`. */
  cycles: number;
  /** Per column; absent when fewer than two of the cycles hold a value. */
  spreads: Partial<Record<FigureColumn, Spread>>;
}

/** Mean and range over the latest `window` finished cycles of `figures` (start order). */
export function windowSummary(figures: readonly CycleFigures[], window: number): WindowSummary {
  const latest = figures.filter((f) => !f.open).slice(-window);
  const spreads: WindowSummary['spreads'] = {};
  for (const column of FIGURE_COLUMNS) {
    const values = latest.map((f) => f[column]).filter((v): v is number => v !== undefined);
    if (values.length < 2) continue;
    spreads[column] = {
      count: values.length,
      mean: values.reduce((sum, v) => sum + v, 0) / values.length,
      min: Math.min(...values),
      max: Math.max(...values),
    };
  }
  return { window, cycles: latest.length, spreads };
}
