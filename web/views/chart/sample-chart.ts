import { t } from '../../core/i18n';
import type { LocalDate, Observation } from '../../core/records';
import { storedKeys } from '../../data/storage';
import { sampleRowSpan } from './chart-layout';
import { chartEmptyState, chartLegend, restoreZoomFocus, zoomToolbar } from './chart-parts';
import { buildChartTable, chartRow, type ChartRow } from './chart-table';
import { beginRender, clear, h, isCurrentRender } from '../shell/dom';
import { buildSampleChart, type SampleChart } from './sample';
import { openObservationSheet, type ObservationSheetSource } from '../sheet';

/** The sample copy the chart shows and edits; kept for the life of the page. */
let keptSample: SampleChart | undefined;
function sampleCopy(): SampleChart {
  return (keptSample ??= buildSampleChart());
}

function sampleBanner(container: HTMLElement, forced: boolean, showChart: (focusDate?: LocalDate) => void): HTMLElement {
  const button = h(
    'button',
    { type: 'button', class: 'btn btn-secondary btn-small' },
    t(forced ? 'chart.sampleShowMine' : 'chart.sampleDismiss'),
  );
  button.addEventListener('click', () => {
    if (forced) {
      storedKeys.forceSampleChart.set(false);
      showChart();
    } else {
      storedKeys.sampleDismissed.set(true);
      beginRender(container);
      clear(container);
      container.append(chartEmptyState());
    }
  });
  return h(
    'div',
    { class: 'sample-banner' },
    h('strong', { class: 'sample-banner-title' }, t('chart.sampleTitle')),
    h('p', null, t('chart.sampleBody')),
    button,
  );
}

/** The in-memory source the entry sheet edits when opened from the sample chart. */
function sampleSource(sample: SampleChart): ObservationSheetSource {
  const lists = sample.observationsByCycle;
  return {
    observations: [...lists.values()].flat(),
    onSave(record) {
      for (const [cycleId, list] of lists) {
        const i = list.findIndex((o) => o.date === record.date);
        if (i >= 0) {
          list[i] = { ...record, cycleId };
          return;
        }
      }
    },
    onDelete(date) {
      for (const list of lists.values()) {
        const i = list.findIndex((o) => o.date === date);
        if (i >= 0) list.splice(i, 1);
      }
    },
  };
}

/**
 * Adds the sample chart (banner, six-entry legend, toolbar, table) to an
 * emptied container. `showChart` draws the chart view again: after an edit
 * of the sample (with the day edited, to focus) and from "Show my chart".
 * `focusDate` is the day whose cell becomes the table's tab stop.
 */
export function drawSampleChart(container: HTMLElement, showChart: (focusDate?: LocalDate) => void, focusDate?: LocalDate): void {
  const token = beginRender(container);
  const sample = sampleCopy();
  const forced = storedKeys.forceSampleChart.get();
  const zoom = storedKeys.chartZoom.get();

  const ordered = [...sample.cycles].sort((a, b) => (a.startDate < b.startDate ? -1 : a.startDate > b.startDate ? 1 : 0));
  const rows: ChartRow[] = ordered.map((cycle, i) => {
    const own: readonly Observation[] = (cycle.id !== undefined && sample.observationsByCycle.get(cycle.id)) || [];
    return chartRow(cycle, i + 1, own, sampleRowSpan(cycle, own.length));
  });
  rows.reverse();

  const chart = buildChartTable(rows, {
    zoom,
    placeholders: 'none',
    onDay: (date, observation) => openObservationSheet(date, observation, showChart, sampleSource(sample)),
    ...(focusDate ? { focusDate } : {}),
  });

  container.append(
    sampleBanner(container, forced, showChart),
    chartLegend({ marks: true }),
    zoomToolbar(zoom, () => {
      clear(container);
      drawSampleChart(container, showChart);
    }),
    chart.panel,
  );
  restoreZoomFocus(container);
  chart.scrollToOpening(() => isCurrentRender(container, token));
}
