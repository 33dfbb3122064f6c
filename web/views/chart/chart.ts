import { today } from '../../core/dates';
import type { Cycle, LocalDate, Observation } from '../../core/records';
import { CycleService } from '../../data/cycles';
import { ObservationService } from '../../data/observations';
import { storedKeys } from '../../data/storage';
import { drawableCycles, MAX_COLUMNS, rowSpan, spanHolds } from './chart-layout';
import { chartEmptyState, chartLegend, chartYellowStampText, restoreZoomFocus, yellowStampCard, zoomToolbar } from './chart-parts';
import './chart-print';
import { buildChartTable, chartRow, type ChartRow, type ChartTable } from './chart-table';
import { beginRender, clear, isCurrentRender } from '../shell/dom';
import { drawSampleChart } from './sample-chart';
import { openObservationSheet } from '../sheet';

export type { ChartZoom } from './chart-layout';

/** Rows read and shown before the older ones. */
const FIRST_ROWS = 12;

/**
 * Resolves after the browser has had a chance to paint (the next frame, then
 * a task); in a hidden window, where frames do not come, after 100 ms.
 */
function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, 100);
    requestAnimationFrame(() => {
      clearTimeout(fallback);
      setTimeout(resolve, 0);
    });
  });
}

/** Adds the sample chart to an emptied container. */
export function renderSampleChart(container: HTMLElement, focusDate?: LocalDate): void {
  drawSampleChart(container, (written) => void renderChartView(container, written ? { focusDate: written } : {}), focusDate);
}

export interface ChartViewOptions {
  /**
   * Draw every row at once instead of drawing far rows as they scroll near:
   * for a copy that is not on screen, such as the chart picture.
   */
  allRows?: boolean;
  /** A day just written through the entry sheet: its cell becomes the table's tab stop, for the focus to return to. */
  focusDate?: LocalDate;
}

/** A cycle and its place counted from the oldest. */
interface NumberedCycle {
  cycle: Cycle;
  number: number;
}

function toRow({ cycle, number }: NumberedCycle, own: readonly Observation[], todayDate: LocalDate): ChartRow {
  return chartRow(cycle, number, own, rowSpan(cycle, own, todayDate));
}

/**
 * Newest first, numbered from the oldest: the rows read and shown first
 * (`head`) and the older ones that follow once the top has been painted.
 * Older rows are finished cycles whose reach needs no observations, but
 * one longer than the day-by-day columns needs its records to plan the
 * columns: then every row is read first.
 */
function splitRows(
  cycles: readonly Cycle[],
  todayDate: LocalDate,
  focusDate: LocalDate | undefined,
): { head: NumberedCycle[]; tail: NumberedCycle[] } {
  const ordered = cycles.map((cycle, i) => ({ cycle, number: i + 1 })).reverse();
  // Every row is read first too when the day to focus (just written) is in
  // an older one, so that it is there when the view is shown.
  const tailFits = ordered.slice(FIRST_ROWS).every(({ cycle }) => {
    const span = rowSpan(cycle, [], todayDate);
    return span.lastDay <= MAX_COLUMNS && !(focusDate !== undefined && spanHolds(cycle.startDate, span, focusDate));
  });
  return tailFits ? { head: ordered.slice(0, FIRST_ROWS), tail: ordered.slice(FIRST_ROWS) } : { head: ordered, tail: [] };
}

/**
 * Every row the columns are planned for: the first ones with their
 * observations, the older ones by their spans only (they are finished cycles
 * within the day-by-day columns, so their records add no column).
 */
async function plannedRows(head: readonly NumberedCycle[], tail: readonly NumberedCycle[], todayDate: LocalDate): Promise<ChartRow[]> {
  const headObservations = await Promise.all(
    head.map(({ cycle }) => (cycle.id === undefined ? [] : ObservationService.getByCycle(cycle.id))),
  );
  return [
    ...head.map((entry, i) => toRow(entry, headObservations[i] ?? [], todayDate)),
    ...tail.map((entry) => toRow(entry, [], todayDate)),
  ];
}

/** No cycle to draw: the sample chart, or the empty state once the sample was dismissed. */
function drawWithoutCycles(container: HTMLElement, focusDate: LocalDate | undefined): void {
  clear(container);
  if (storedKeys.sampleDismissed.get()) container.append(chartEmptyState());
  else renderSampleChart(container, focusDate);
}

/** One read of every observation for the older rows, grouped by cycle id. */
async function observationsByCycle(): Promise<Map<number, Observation[]>> {
  const observations = await ObservationService.getAll();
  const byCycle = new Map<number, Observation[]>();
  for (const o of observations) {
    if (o.cycleId === undefined) continue;
    const list = byCycle.get(o.cycleId);
    if (list) list.push(o);
    else byCycle.set(o.cycleId, [o]);
  }
  return byCycle;
}

/** After the top has been painted, adds the older rows with their observations, unless the drawing was overtaken. */
async function appendOlderRows(
  chart: ChartTable,
  tail: readonly NumberedCycle[],
  todayDate: LocalDate,
  stillCurrent: () => boolean,
): Promise<void> {
  await afterPaint();
  if (!stillCurrent()) return;
  const byCycle = await observationsByCycle();
  if (!stillCurrent()) return;
  chart.appendRows(tail.map((entry) => toRow(entry, (entry.cycle.id !== undefined && byCycle.get(entry.cycle.id)) || [], todayDate)));
}

/**
 * Draws the chart view (or the sample chart, or the empty state) into the
 * container. Finishes when the table is in place; a drawing overtaken by a
 * newer one of the same container adds nothing.
 */
export async function renderChartView(container: HTMLElement, options: ChartViewOptions = {}): Promise<void> {
  const token = beginRender(container);
  const stillCurrent = (): boolean => isCurrentRender(container, token);
  if (storedKeys.forceSampleChart.get()) {
    clear(container);
    renderSampleChart(container, options.focusDate);
    return;
  }

  // The new view is built off-document and swapped in whole, so a redraw
  // never flashes an empty page or loses the window's scroll position.
  const built: HTMLElement[] = [];
  const show = (): void => container.replaceChildren(...built);
  try {
    const cycles = drawableCycles(await CycleService.getAll());
    if (!stillCurrent()) return;
    if (cycles.length === 0) {
      drawWithoutCycles(container, options.focusDate);
      return;
    }

    const zoom = storedKeys.chartZoom.get();
    const { focusDate, ...kept } = options;
    const redraw = (): void => void renderChartView(container, kept);
    built.push(chartLegend({ yellowCard: (close) => yellowStampCard(close, ...chartYellowStampText()) }), zoomToolbar(zoom, redraw));

    const todayDate = today();
    const { head, tail } = splitRows(cycles, todayDate, focusDate);
    const rows = await plannedRows(head, tail, todayDate);
    if (!stillCurrent()) return;

    const chart = buildChartTable(rows.slice(0, head.length), {
      zoom,
      placeholders: 'open',
      lazyRows: options.allRows !== true,
      onDay: (date, observation) =>
        openObservationSheet(date, observation, (written) => void renderChartView(container, { ...kept, focusDate: written })),
      plannedRows: rows,
      today: todayDate,
      ...(focusDate ? { focusDate } : {}),
    });
    built.push(chart.panel);
    show();
    restoreZoomFocus(container);
    chart.scrollToOpening(stillCurrent);
    if (tail.length > 0) await appendOlderRows(chart, tail, todayDate, stillCurrent);
  } catch (error) {
    // Leave the view as far as it was built.
    if (stillCurrent()) show();
    throw error;
  }
}
