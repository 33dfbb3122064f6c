/**
 * The "Follow-up figures" card, drawn by Insights and by the practitioner's
 * shared page from the cycles and observations each holds: counts per cycle,
 * their mean and range over the latest finished cycles and a plot of the
 * post-peak length. Numbers only.
 */
import '../../static/styles/insights.css';
import { formatNumber, t, tn, type MessageKey } from '../../core/i18n';
import { isValidLocalDate, parseDate, shortDateLabel } from '../../core/dates';
import { cycleFigures, windowSummary, type CycleFigures, type FigureColumn, type Spread } from '../../core/follow-up';
import type { Cycle, Observation } from '../../core/records';
import { h, svg } from './dom';

/** The windows of the mean and range rows, in finished cycles. */
export const FOLLOW_UP_WINDOWS = [6, 12] as const;

const COLUMNS: readonly { key: FigureColumn; label: MessageKey; title?: MessageKey }[] = [
  { key: 'length', label: 'shell.columnLength' },
  { key: 'peakDayNumber', label: 'shell.columnPeakDay' },
  { key: 'postPeak', label: 'shell.columnPostPeak', title: 'shell.columnPostPeakTitle' },
  { key: 'mucusDays', label: 'shell.columnMucusDays', title: 'shell.mucusDaysNote' },
];

const NONE = '\u2014';

function dateText(date: string): string {
  return isValidLocalDate(date)
    ? t('shell.dateWithYear', { date: shortDateLabel(date), year: parseDate(date).getFullYear() })
    : date || NONE;
}

/** "28.5 (26–31)": the mean to one decimal and the range; "—" without a spread. */
export function spreadText(spread: Spread | undefined): string {
  if (!spread) return NONE;
  const mean = formatNumber(spread.mean, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  return t('shell.spread', { mean, min: formatNumber(spread.min), max: formatNumber(spread.max) });
}

function cellText(f: CycleFigures, key: FigureColumn): string {
  const value = f[key];
  if (value !== undefined) return String(value);
  return key === 'length' && f.open ? t('shell.openCycle') : NONE;
}

function headerRow(first: MessageKey[]): HTMLTableRowElement {
  return h(
    'tr',
    null,
    first.map((label) => h('th', { attrs: { scope: 'col' } }, t(label))),
    COLUMNS.map((c) => h('th', { attrs: { scope: 'col', title: c.title && t(c.title) } }, t(c.label))),
  );
}

/** A table in its own horizontally scrolling box, reachable by keyboard. */
function scrollBox(label: string, table: HTMLTableElement): HTMLElement {
  return h('div', { class: 'follow-up-scroll', tabIndex: 0, attrs: { role: 'region', 'aria-label': label } }, table);
}

function summaryTable(figures: readonly CycleFigures[]): HTMLElement {
  const rows = FOLLOW_UP_WINDOWS.map((window) => {
    const summary = windowSummary(figures, window);
    const label = summary.cycles < window ? tn('shell.lastCyclesFinished', summary.cycles, { window }) : t('shell.lastCycles', { window });
    return h(
      'tr',
      null,
      h('th', { attrs: { scope: 'row' } }, label),
      COLUMNS.map((c) => h('td', null, spreadText(summary.spreads[c.key]))),
    );
  });
  return scrollBox(
    t('shell.summaryRegion'),
    h(
      'table',
      { class: 'follow-up-table follow-up-summary' },
      h('caption', null, t('shell.summaryCaption')),
      h('thead', null, headerRow(['shell.columnCycles'])),
      h('tbody', null, rows),
    ),
  );
}

function cycleTable(figures: readonly CycleFigures[]): HTMLElement {
  const rows = [...figures].reverse().map((f) =>
    h(
      'tr',
      { class: f.open ? 'follow-up-open' : undefined },
      h('th', { attrs: { scope: 'row' } }, String(f.number)),
      h('td', null, dateText(f.startDate)),
      COLUMNS.map((c) => h('td', null, cellText(f, c.key))),
    ),
  );
  return scrollBox(
    t('shell.cyclesRegion'),
    h(
      'table',
      { class: 'follow-up-table follow-up-cycles' },
      h('caption', null, t('shell.cyclesCaption')),
      h('thead', null, headerRow(['shell.columnCycle', 'shell.columnStart'])),
      h('tbody', null, rows),
    ),
  );
}

export const PLOT_WIDTH = 320;
export const PLOT_HEIGHT = 120;
const PLOT_TOP = 14;
const PLOT_BOTTOM = 102;

/** Bars of the post-peak length of each cycle that has one, oldest on the left. */
export function renderPostPeakPlot(figures: readonly CycleFigures[]): SVGSVGElement | undefined {
  const points = figures.filter((f) => f.postPeak !== undefined) as (CycleFigures & { postPeak: number })[];
  if (!points.length) return undefined;
  const described = points.map((f) => t('shell.plotPoint', { number: f.number, days: f.postPeak })).join(', ');
  const plot = svg('svg', {
    viewBox: `0 0 ${PLOT_WIDTH} ${PLOT_HEIGHT}`,
    role: 'img',
    'aria-label': t('shell.plotDescription', { points: described }),
    class: 'follow-up-plot',
  });
  const top = Math.max(1, ...points.map((f) => f.postPeak));
  const slot = PLOT_WIDTH / points.length;
  const width = Math.min(24, 0.6 * slot);
  // Labels on every bar while they fit, else on every nth.
  const every = Math.ceil(points.length / 16);
  const text = { 'text-anchor': 'middle', 'font-size': 9, fill: 'var(--text-secondary)' };
  plot.append(svg('line', { x1: 0, x2: PLOT_WIDTH, y1: PLOT_BOTTOM, y2: PLOT_BOTTOM, stroke: 'var(--border-color)' }));
  points.forEach((f, i) => {
    const height = Math.max(1, (Math.max(0, f.postPeak) / top) * (PLOT_BOTTOM - PLOT_TOP));
    const centre = i * slot + slot / 2;
    plot.append(svg('rect', { x: centre - width / 2, y: PLOT_BOTTOM - height, width, height, rx: 2, fill: 'var(--secondary)' }));
    if (i % every === 0 || i === points.length - 1) {
      plot.append(
        svg('text', { x: centre, y: PLOT_BOTTOM - height - 3, ...text }, String(f.postPeak)),
        svg('text', { x: centre, y: PLOT_HEIGHT - 4, ...text }, String(f.number)),
      );
    }
  });
  return plot;
}

/**
 * The card from a chart's cycles (start order) and observations; nothing
 * without cycles. `heading` is its title's level in the page's outline.
 */
export function renderFollowUpCard(
  cycles: readonly Cycle[],
  observations: readonly Observation[],
  heading: 'h2' | 'h3',
): HTMLElement | undefined {
  if (!cycles.length) return undefined;
  const figures = cycleFigures(cycles, observations);
  const plot = renderPostPeakPlot(figures);
  return h(
    'section',
    { class: 'card follow-up', attrs: { 'aria-labelledby': 'follow-up-title' } },
    h(heading, { class: 'section-label', id: 'follow-up-title' }, t('shell.followUpTitle')),
    summaryTable(figures),
    cycleTable(figures),
    // Outside the tables, so a narrow screen does not scroll it away.
    h('p', { class: 'follow-up-note' }, t('shell.runningCycleNote'), ' ', t('shell.mucusDaysNote')),
    plot && h('div', { class: 'follow-up-plot-label' }, t('shell.plotTitle')),
    plot,
  );
}
