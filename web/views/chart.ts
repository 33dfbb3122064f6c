import '../static/styles/chart.css';
import { CycleService } from '../data/cycles';
import { formatDate, parseDate, shortDateLabel, today } from '../core/dates';
import type { Cycle, LocalDate, Observation } from '../core/records';
import { renderStamp } from './stamp-view';
import { ObservationService } from '../data/observations';
import { storedKeys } from '../data/storage';
import {
  cellKind,
  columnCount,
  dayNumber,
  drawableCycles,
  rowSpan,
  sampleRowSpan,
  type ChartZoom,
  type RowSpan,
} from './chart-layout';
import { beginRender, clear, h, isCurrentRender } from './dom';
import { buildSampleChart, type SampleChart } from './sample';
import { openObservationSheet, type ObservationSheetSource } from './sheet';

export type { ChartZoom } from './chart-layout';

const ZOOM_LEVELS: readonly { level: ChartZoom; text: string; label: string }[] = [
  { level: 'normal', text: 'Normal', label: 'Normal zoom' },
  { level: 'compact', text: 'Compact', label: 'Compact zoom — smaller stamps' },
  { level: 'trend', text: 'Trend', label: 'Trend view — dense overview' },
];

const LEGEND: readonly { colour: string; text: string }[] = [
  { colour: 'green', text: 'Dry / Infertile' },
  { colour: 'red', text: 'Bleeding' },
  { colour: 'white', text: 'Fertile (Mucus)' },
  { colour: 'yellow', text: 'Yellow Stamp' },
];

/** The sample copy the chart shows and edits; kept for the life of the page. */
let keptSample: SampleChart | undefined;
function sampleCopy(): SampleChart {
  return (keptSample ??= buildSampleChart());
}

/**
 * Printing: the table shows its overflow, but a printer cuts whatever is wider
 * than the page. Before printing, each chart table is scaled down to fit a
 * landscape page (Letter or A4 with 12 mm margins: about 960 CSS pixels).
 */
const PRINT_WIDTH = 960;
function fitChartsToPage(): void {
  for (const table of document.querySelectorAll<HTMLElement>('.chart-table')) {
    table.style.zoom = '';
    const width = table.getBoundingClientRect().width;
    if (width > PRINT_WIDTH) table.style.zoom = String(Math.floor((PRINT_WIDTH / width) * 1000) / 1000);
  }
}
function unfitCharts(): void {
  for (const table of document.querySelectorAll<HTMLElement>('.chart-table')) table.style.zoom = '';
}
if (typeof window !== 'undefined') {
  window.addEventListener('beforeprint', fitChartsToPage);
  window.addEventListener('afterprint', unfitCharts);
}

/** Rows shown before the older ones are read and built. */
const FIRST_ROWS = 12;

/** Set when a zoom button was chosen, so the redrawn toolbar gets the focus back. */
let refocusZoom = false;

// ---------------------------------------------------------------------------
// Pieces shared by the user's chart and the sample chart

function legendItem(colour: string, text: string): HTMLElement {
  return h('span', { class: 'legend-item' }, h('span', { class: ['legend-dot', `legend-dot-${colour}`], attrs: { 'aria-hidden': 'true' } }), text);
}

function bipExplanation(onClose: () => void): HTMLElement {
  return h(
    'div',
    { class: 'bip-popup card', on: { click: onClose } },
    h('strong', { class: 'bip-popup-title' }, 'Infertile pattern (yellow stamp)'),
    h(
      'p',
      null,
      'Some women — especially postpartum, breastfeeding, with PCOS, or in long cycles — see some discharge almost every day. A yellow stamp marks a day that matches that ',
      h('strong', null, 'established, unchanging baseline'),
      ' — what Creighton calls the Base Infertile Pattern (BIP).',
    ),
    h(
      'p',
      null,
      'Each day, ask the ',
      h('em', null, 'Essential Sameness Question'),
      ': ',
      h('strong', null, '“Is today essentially the same as yesterday?”'),
    ),
    h(
      'ul',
      null,
      h('li', null, h('strong', null, 'Yes'), " → it's part of your baseline → yellow stamp (infertile)."),
      h(
        'li',
        null,
        h('strong', null, 'No'),
        " → the pattern changed (more wet, clear, stretchy, or lubricative). That's a ",
        h('strong', null, 'Point of Change'),
        ': fertility is presumed to begin and you switch to white stamps until the Peak Day.',
      ),
    ),
    h(
      'p',
      null,
      h('strong', null, 'Important:'),
      ' your baseline must be established with a certified FertilityCare Practitioner across at least two cycles before you start using yellow stamps. Applying yellow stamps before the baseline is confirmed has been linked to method-use pregnancies.',
    ),
  );
}

/** The chart view's legend: four entries, the yellow one toggling its explanation card. */
function chartLegend(): HTMLElement {
  const legend = h('div', { class: 'chart-legend' });
  for (const { colour, text } of LEGEND) {
    if (colour !== 'yellow') {
      legend.append(legendItem(colour, text));
      continue;
    }
    let card: HTMLElement | undefined;
    const button = h(
      'button',
      { type: 'button', class: 'legend-item legend-item-toggle', attrs: { 'aria-expanded': 'false' } },
      h('span', { class: 'legend-dot legend-dot-yellow', attrs: { 'aria-hidden': 'true' } }),
      text,
    );
    const close = (): void => {
      card?.remove();
      card = undefined;
      button.setAttribute('aria-expanded', 'false');
    };
    button.addEventListener('click', () => {
      if (card) return close();
      card = bipExplanation(close);
      legend.append(card);
      button.setAttribute('aria-expanded', 'true');
    });
    legend.append(button);
  }
  return legend;
}

/** The sample chart's legend: the four colours, then the chick and the heart. */
function sampleLegend(): HTMLElement {
  return h(
    'div',
    { class: 'chart-legend' },
    LEGEND.map(({ colour, text }) => legendItem(colour, text)),
    h('span', { class: 'legend-item' }, h('span', { class: 'legend-dot-chick', attrs: { 'aria-hidden': 'true' } }, '🐣'), 'Fertile day'),
    h('span', { class: 'legend-item' }, h('span', { class: 'legend-dot-intercourse', attrs: { 'aria-hidden': 'true' } }, '❤️'), 'Intercourse'),
  );
}

/** The zoom switch: a radio group of three buttons; arrow keys move the choice. */
function zoomToolbar(current: ChartZoom, choose: (zoom: ChartZoom) => void): HTMLElement {
  const pick = (zoom: ChartZoom): void => {
    storedKeys.chartZoom.set(zoom);
    refocusZoom = true;
    choose(zoom);
  };
  const buttons = ZOOM_LEVELS.map(({ level, text, label }, i) => {
    const active = level === current;
    return h(
      'button',
      {
        type: 'button',
        class: ['chart-zoom-btn', active && 'active'],
        tabIndex: active ? 0 : -1,
        attrs: { role: 'radio', 'aria-checked': active ? 'true' : 'false', 'aria-label': label },
        on: {
          click: () => pick(level),
          keydown: (ev) => {
            const step = ev.key === 'ArrowRight' || ev.key === 'ArrowDown' ? 1 : ev.key === 'ArrowLeft' || ev.key === 'ArrowUp' ? -1 : 0;
            if (!step) return;
            ev.preventDefault();
            const next = ZOOM_LEVELS[(i + step + ZOOM_LEVELS.length) % ZOOM_LEVELS.length];
            if (next) pick(next.level);
          },
        },
      },
      text,
    );
  });
  return h(
    'div',
    { class: 'chart-toolbar' },
    h('div', { class: 'chart-zoom', attrs: { role: 'radiogroup', 'aria-label': 'Chart zoom' } }, buttons),
  );
}

/** Puts the focus back on the active zoom button after a redraw that a zoom choice started. */
function restoreZoomFocus(container: HTMLElement): void {
  if (!refocusZoom) return;
  refocusZoom = false;
  container.querySelector<HTMLElement>('.chart-zoom-btn.active')?.focus();
}

interface ChartRow {
  cycle: Cycle;
  /** Place counted from the oldest cycle: "#1" is the oldest row. */
  number: number;
  span: RowSpan;
  /** Observations by day number. */
  byDay: Map<number, Observation>;
}

interface TableHandlers {
  placeholders: boolean;
  openRecorded(observation: Observation, date: LocalDate): void;
  openEmpty(date: LocalDate): void;
}

function cycleLabel(row: ChartRow): HTMLElement {
  const { cycle } = row;
  return h(
    'div',
    { class: 'cycle-label' },
    h('span', { class: 'cycle-label-num' }, `#${row.number}`),
    h('span', { class: 'cycle-label-date' }, shortDateLabel(cycle.startDate)),
    cycle.length ? h('span', { class: 'cycle-label-len' }, `${cycle.length}d`) : null,
  );
}

/** An unrecorded day within reach: a dashed empty circle; the table handles its taps. */
function placeholder(date: LocalDate): HTMLElement {
  const label = shortDateLabel(date);
  return h(
    'div',
    { class: 'stamp stamp-placeholder', tabIndex: 0, attrs: { role: 'button', 'aria-label': `Add observation for ${label}` } },
    h('span', { class: 'stamp-day' }, label),
    h('div', { class: 'stamp-circle' }),
  );
}

/**
 * The chart container with its table, newest row first. Returns the container
 * and the cell of the newest row's latest recorded day (if any).
 *
 * `appendRows` adds further (older) rows later, so a long history can show
 * its newest rows without waiting for the whole table.
 * Taps are handled by one listener on the table (ten years make thousands of
 * cells); each tappable cell's action is kept in a map.
 */
function chartTable(
  rows: readonly ChartRow[],
  columns: number,
  zoom: ChartZoom,
  handlers: TableHandlers,
): { panel: HTMLElement; latest?: HTMLElement; appendRows: (more: readonly ChartRow[]) => void } {
  const header = h('tr', { class: 'chart-header' }, h('th', { scope: 'col' }, 'Cycle'));
  for (let d = 1; d <= columns; d++) header.append(h('th', { scope: 'col' }, String(d)));

  const actions = new Map<Element, () => void>();
  const body = document.createElement('tbody');
  let latest: HTMLElement | undefined;
  const buildRow = (row: ChartRow, newest: boolean): HTMLTableRowElement => {
    const tr = h('tr', { class: 'cycle-row' }, h('th', { scope: 'row' }, cycleLabel(row)));
    const day = parseDate(row.cycle.startDate);
    for (let d = 1; d <= columns; d++, day.setDate(day.getDate() + 1)) {
      const observation = row.byDay.get(d);
      const kind = cellKind(d, row.span, observation !== undefined, handlers.placeholders);
      const td = document.createElement('td');
      if (kind === 'chart-empty') td.className = 'chart-empty';
      else if (kind === 'recorded' && observation) {
        const date = formatDate(day);
        if (observation.isPeakDay === true) td.className = 'chart-peak-col';
        const stamp = renderStamp(observation, { showDate: date, showCode: true });
        stamp.classList.add('chart-stamp');
        actions.set(stamp, () => handlers.openRecorded(observation, date));
        td.append(stamp);
        if (newest) latest = td;
      } else if (kind === 'placeholder') {
        const date = formatDate(day);
        const stamp = placeholder(date);
        actions.set(stamp, () => handlers.openEmpty(date));
        td.append(stamp);
      }
      tr.append(td);
    }
    return tr;
  };
  rows.forEach((row, index) => body.append(buildRow(row, index === 0)));
  const appendRows = (more: readonly ChartRow[]): void => {
    const fragment = document.createDocumentFragment();
    for (const row of more) fragment.append(buildRow(row, false));
    body.append(fragment);
  };

  const act = (target: EventTarget | null): boolean => {
    const stamp = target instanceof Element ? target.closest('.chart-stamp, .stamp-placeholder') : null;
    const action = stamp && actions.get(stamp);
    if (!action) return false;
    action();
    return true;
  };
  const table = h(
    'table',
    {
      class: 'chart-table',
      on: {
        click: (ev) => void act(ev.target),
        keydown: (ev) => {
          if ((ev.key === 'Enter' || ev.key === ' ') && (ev.target as Element).classList?.contains('stamp-placeholder') && act(ev.target)) ev.preventDefault();
        },
      },
    },
    h('thead', null, header),
    body,
  );
  table.style.setProperty('--columns', String(columns));
  const panel = h('div', { class: 'chart-container' }, table);
  if (zoom !== 'normal') panel.dataset.zoom = zoom;
  return latest ? { panel, latest, appendRows } : { panel, appendRows };
}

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

/** On the next frame, scrolls the panel so the cell shows near its right edge. */
function scrollToLatest(container: HTMLElement, token: number, panel: HTMLElement, cell: HTMLElement | undefined): void {
  if (!cell) return;
  requestAnimationFrame(() => {
    if (!isCurrentRender(container, token)) return;
    panel.scrollLeft = Math.max(0, cell.offsetLeft + cell.offsetWidth - panel.clientWidth + 20);
  });
}

function emptyState(): HTMLElement {
  return h(
    'div',
    { class: 'empty-state' },
    h('h2', null, 'No Observations Yet'),
    h('p', null, 'Tap the + button to record your first observation.'),
  );
}

// ---------------------------------------------------------------------------
// The user's chart

/**
 * Draws the chart view (or the sample chart, or the empty state) into the
 * container. Finishes when the table is in place; a drawing overtaken by a
 * newer one of the same container adds nothing.
 */
export async function renderChartView(container: HTMLElement): Promise<void> {
  const token = beginRender(container);
  if (storedKeys.forceSampleChart.get()) {
    clear(container);
    renderSampleChart(container);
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
      if (storedKeys.sampleDismissed.get()) container.append(emptyState());
      else renderSampleChart(container);
      return;
    }

    const zoom = storedKeys.chartZoom.get();
    built.push(chartLegend(), zoomToolbar(zoom, () => void renderChartView(container)));

    // Newest first, numbered from the oldest. The newest rows are read and
    // shown first; the older ones follow once the top has been painted.
    const todayDate = today();
    const ordered = cycles.map((cycle, i) => ({ cycle, number: i + 1 })).reverse();
    const head = ordered.slice(0, FIRST_ROWS);
    const tail = ordered.slice(FIRST_ROWS);
    const toRow = ({ cycle, number }: { cycle: Cycle; number: number }, own: readonly Observation[]): ChartRow => {
      const byDay = new Map<number, Observation>();
      for (const o of own) byDay.set(dayNumber(cycle.startDate, o.date), o);
      return { cycle, number, span: rowSpan(cycle, own, todayDate), byDay };
    };

    const headObservations = await Promise.all(
      head.map(({ cycle }) => (cycle.id === undefined ? [] : ObservationService.getByCycle(cycle.id))),
    );
    if (!isCurrentRender(container, token)) return;
    const headRows = head.map((entry, i) => toRow(entry, headObservations[i] ?? []));
    // Older rows are finished cycles: their reach needs no observations.
    const columns = columnCount([...headRows, ...tail.map((entry) => toRow(entry, []))].map((r) => r.span.reach));

    const redraw = (): void => void renderChartView(container);
    const { panel, latest, appendRows } = chartTable(headRows, columns, zoom, {
      placeholders: true,
      openRecorded: (observation, date) => openObservationSheet(date, observation, redraw),
      openEmpty: (date) => openObservationSheet(date, undefined, redraw),
    });
    built.push(panel);
    show();
    restoreZoomFocus(container);
    scrollToLatest(container, token, panel, latest);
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
    appendRows(tail.map((entry) => toRow(entry, (entry.cycle.id !== undefined && byCycle.get(entry.cycle.id)) || [])));
  } catch (error) {
    // Leave the view as far as it was built.
    if (isCurrentRender(container, token)) show();
    throw error;
  }
}

// ---------------------------------------------------------------------------
// The sample chart

function sampleBanner(container: HTMLElement, forced: boolean): HTMLElement {
  const button = h('button', { type: 'button', class: 'btn btn-secondary btn-small' }, forced ? 'Show my chart' : 'Dismiss Sample');
  button.addEventListener('click', () => {
    if (forced) {
      storedKeys.forceSampleChart.set(false);
      void renderChartView(container);
    } else {
      storedKeys.sampleDismissed.set(true);
      beginRender(container);
      clear(container);
      container.append(emptyState());
    }
  });
  return h(
    'div',
    { class: 'sample-banner' },
    h('strong', { class: 'sample-banner-title' }, 'Sample Chart'),
    h('p', null, 'This is an example of what your chart will look like. Tap the + button to record your first observation and start tracking.'),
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

/** Adds the sample chart (banner, six-entry legend, toolbar, table) to an emptied container. */
export function renderSampleChart(container: HTMLElement): void {
  const token = beginRender(container);
  const sample = sampleCopy();
  const forced = storedKeys.forceSampleChart.get();
  const zoom = storedKeys.chartZoom.get();

  const ordered = [...sample.cycles].sort((a, b) => (a.startDate < b.startDate ? -1 : a.startDate > b.startDate ? 1 : 0));
  const rows: ChartRow[] = ordered.map((cycle, i) => {
    const own = (cycle.id !== undefined && sample.observationsByCycle.get(cycle.id)) || [];
    const byDay = new Map<number, Observation>();
    for (const o of own) byDay.set(dayNumber(cycle.startDate, o.date), o);
    return { cycle, number: i + 1, span: sampleRowSpan(cycle, own.length), byDay };
  });
  rows.reverse();

  const columns = Math.max(35, ...sample.cycles.map((c) => c.length ?? 0));
  const redraw = (): void => void renderChartView(container);
  const { panel, latest } = chartTable(rows, columns, zoom, {
    placeholders: false,
    openRecorded: (observation, date) => openObservationSheet(date, observation, redraw, sampleSource(sample)),
    openEmpty: () => undefined,
  });

  container.append(
    sampleBanner(container, forced),
    sampleLegend(),
    zoomToolbar(zoom, () => {
      clear(container);
      renderSampleChart(container);
    }),
    panel,
  );
  restoreZoomFocus(container);
  scrollToLatest(container, token, panel, latest);
}
