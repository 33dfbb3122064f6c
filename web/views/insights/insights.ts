import '../../static/styles/insights.css';
import { isValidLocalDate, shortDateLabel } from '../../core/dates';
import { t, tn } from '../../core/i18n';
import type { Cycle, Observation } from '../../core/records';
import { CycleService } from '../../data/cycles';
import { ObservationService } from '../../data/observations';
import { beginRender, clear, h, isCurrentRender, svg } from '../shell/dom';
import { renderFollowUpCard } from '../shell/follow-up';
import { averageLength, barGeometry, CHART_HEIGHT, CHART_WIDTH, cycleLengths, latestPeakDay } from './insights-stats';

/** Bar chart of cycle lengths (at least one), oldest on the left. */
export function renderCycleLengthChart(lengths: number[]): SVGSVGElement {
  const textStyle = { 'text-anchor': 'middle', 'font-size': 9, fill: 'var(--text-secondary)' };
  const chart = svg('svg', {
    viewBox: `0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`,
    width: '100%',
    role: 'img',
    'aria-label': tn('insights.trendDescription', lengths.length),
    class: 'insights-chart',
  });
  chart.style.display = 'block';
  chart.style.width = '100%';
  barGeometry(lengths).forEach((bar, i) => {
    chart.append(
      svg('rect', { x: bar.x, y: bar.y, width: bar.width, height: bar.height, rx: 3, fill: 'var(--accent)' }),
      svg('text', { x: bar.centre, y: bar.y - 4, ...textStyle }, String(bar.length)),
      svg('text', { x: bar.centre, y: 174, ...textStyle }, String(i + 1)),
    );
  });
  return chart;
}

function stat(label: string, value: string): HTMLElement {
  return h(
    'div',
    { class: 'insights-stat' },
    h('span', { class: 'insights-stat-label' }, label),
    h('span', { class: 'insights-stat-value' }, value),
  );
}

/** The insights view: summary figures, the cycle length trend and the follow-up figures. */
export async function renderInsightsView(container: HTMLElement): Promise<void> {
  const token = beginRender(container);
  clear(container);
  let cycles: Cycle[];
  let observations: Observation[];
  try {
    [cycles, observations] = await Promise.all([CycleService.getAll(), ObservationService.getAll()]);
  } catch {
    return;
  }
  if (!isCurrentRender(container, token)) return;

  if (!cycles.length && !observations.length) {
    container.append(h('div', { class: 'empty-state' }, h('h2', null, t('insights.emptyTitle')), h('p', null, t('insights.emptyText'))));
    return;
  }

  const lengths = cycleLengths(cycles);
  const average = averageLength(lengths);
  const peak = latestPeakDay(cycles);
  const view = h(
    'div',
    { class: 'insights' },
    h(
      'div',
      { class: 'card insights-summary' },
      h('div', { class: 'section-label' }, t('insights.summary')),
      stat(t('insights.cyclesRecorded'), String(cycles.length)),
      stat(t('insights.observations'), String(observations.length)),
      average !== undefined && stat(t('insights.averageLength'), tn('insights.averageDays', average)),
      peak !== undefined && stat(t('insights.latestPeakDay'), isValidLocalDate(peak) ? shortDateLabel(peak) : peak),
    ),
    lengths.length > 0 &&
      h(
        'div',
        { class: 'card insights-trend' },
        h('div', { class: 'section-label' }, t('insights.trend')),
        renderCycleLengthChart(lengths),
      ),
    // Below the view's own heading, which the focus goes to on arrival.
    renderFollowUpCard(cycles, observations, 'h3'),
  );
  container.append(view);
}
