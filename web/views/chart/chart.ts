import { today } from '../../core/dates';
import type { Cycle, LocalDate, Observation } from '../../core/records';
import { CycleService } from '../../data/cycles';
import { ObservationService } from '../../data/observations';
import { storedKeys } from '../../data/storage';
import { drawableCycles, MAX_COLUMNS, rowSpan, spanHolds } from './chart-layout';
import { chartEmptyState, chartLegend, chartYellowStampText, restoreZoomFocus, yellowStampCard, zoomToolbar } from './chart-parts';
import './chart-print';
import { buildChartTable, chartRow, type ChartRow } from './chart-table';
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

/**
 * Draws the chart view (or the sample chart, or the empty state) into the
 * container. Finishes when the table is in place; a drawing overtaken by a
 * newer one of the same container adds nothing.
 */
export async function renderChartView(container: HTMLElement, options: ChartViewOptions = {}): Promise<void> {
  const token = beginRender(container);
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
    if (!isCurrentRender(container, token)) return;
    if (cycles.length === 0) {
      clear(container);
      if (storedKeys.sampleDismissed.get()) container.append(chartEmptyState());
      else renderSampleChart(container, options.focusDate);
      return;
    }

    const zoom = storedKeys.chartZoom.get();
    const { focusDate, ...kept } = options;
    const redraw = (): void => void renderChartView(container, kept);
    built.push(
      chartLegend({ yellowCard: (close) => yellowStampCard(close, ...chartYellowStampText()) }),
      zoomToolbar(zoom, redraw),
    );

    // Newest first, numbered from the oldest. The newest rows are read and
    // shown first; the older ones follow once the top has been painted.
    // Older rows are finished cycles whose reach needs no observations, but
    // one longer than the day-by-day columns needs its records to plan the
    // columns: then every row is read first.
    const todayDate = today();
    const ordered = cycles.map((cycle, i) => ({ cycle, number: i + 1 })).reverse();
    const toRow = ({ cycle, number }: { cycle: Cycle; number: number }, own: readonly Observation[]): ChartRow =>
      chartRow(cycle, number, own, rowSpan(cycle, own, todayDate));
    // Every row is read first too when the day to focus (just written) is in
    // an older one, so that it is there when the view is shown.
    const tailFits = ordered.slice(FIRST_ROWS).every(({ cycle }) => {
      const span = rowSpan(cycle, [], todayDate);
      return span.lastDay <= MAX_COLUMNS && !(focusDate !== undefined && spanHolds(cycle.startDate, span, focusDate));
    });
    const head = tailFits ? ordered.slice(0, FIRST_ROWS) : ordered;
    const tail = tailFits ? ordered.slice(FIRST_ROWS) : [];

    const headObservations = await Promise.all(
      head.map(({ cycle }) => (cycle.id === undefined ? [] : ObservationService.getByCycle(cycle.id))),
    );
    if (!isCurrentRender(container, token)) return;
    // Older rows take part in the column plan by their spans; they are
    // finished cycles within the day-by-day columns, so their records add none.
    const rows = [...head.map((entry, i) => toRow(entry, headObservations[i] ?? [])), ...tail.map((entry) => toRow(entry, []))];

    const chart = buildChartTable(rows.slice(0, head.length), {
      zoom,
      placeholders: 'open',
      lazyRows: options.allRows !== true,
      onDay: (date, observation) =>
        openObservationSheet(date, observation, (written) => void renderChartView(container, { ...kept, focusDate: written })),
      plannedRows: rows,
      ...(focusDate ? { focusDate } : {}),
    });
    built.push(chart.panel);
    show();
    restoreZoomFocus(container);
    chart.scrollToLatest(() => isCurrentRender(container, token));
    if (tail.length === 0) return;

    await afterPaint();
    if (!isCurrentRender(container, token)) return;
    // One read of every observation for the older rows, grouped by cycle id.
    const observations = await ObservationService.getAll();
    if (!isCurrentRender(container, token)) return;
    const byCycle = new Map<number, Observation[]>();
    for (const o of observations) {
      if (o.cycleId === undefined) continue;
      const list = byCycle.get(o.cycleId);
      if (list) list.push(o);
      else byCycle.set(o.cycleId, [o]);
    }
    chart.appendRows(tail.map((entry) => toRow(entry, (entry.cycle.id !== undefined && byCycle.get(entry.cycle.id)) || [])));
  } catch (error) {
    // Leave the view as far as it was built.
    if (isCurrentRender(container, token)) show();
    throw error;
  }
}
