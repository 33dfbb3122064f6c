import '../../static/styles/chart.css';
import { formatDate, parseDate, shortDateLabel } from '../../core/dates';
import { t } from '../../core/i18n';
import type { Cycle, LocalDate, Observation } from '../../core/records';
import { renderStamp } from '../shell/stamp-view';
import {
  cellKind,
  dayNumber,
  gapKind,
  planColumns,
  spanHolds,
  type CellKind,
  type ChartColumn,
  type ChartZoom,
  type RowSpan,
} from './chart-layout';
import { h } from '../shell/dom';
import { DayGrid, type ChosenDay } from './chart-grid-keys';
import { LazyRows } from './chart-lazy-rows';

export { completeChartTables, releaseChartTables } from './chart-lazy-rows';

/** One cycle's row: its record, its number and its observations by day number. */
export interface ChartRow {
  cycle: Cycle;
  /** Place counted from the oldest cycle: "#1" is the oldest row. */
  number: number;
  span: RowSpan;
  /** Observations by day number (day 1 = the cycle's start date). */
  byDay: ReadonlyMap<number, Observation>;
}

/**
 * Called when a day of the chart is chosen (tap, Enter or Space): the day's
 * date and its observation, or no observation for an unrecorded day (only
 * with `placeholders: 'open'`).
 */
export type ChartDayHook = (date: LocalDate, observation: Observation | undefined) => void;

export interface ChartTableOptions {
  zoom: ChartZoom;
  /**
   * Unrecorded days within a row's reach: 'none' leaves them empty, 'shown'
   * draws the dashed circle only, 'open' also lets them be chosen.
   */
  placeholders: 'none' | 'shown' | 'open';
  onDay: ChartDayHook;
  /**
   * The rows the columns are planned for, when more rows will come through
   * `appendRows` (default: the rows given).
   */
  plannedRows?: readonly ChartRow[];
  /** The day that takes the table's tab stop (when it is drawn); else the newest row's latest recorded day. */
  focusDate?: LocalDate;
  /**
   * Today's date, whose cell and column header are marked (the user's chart).
   * Without it (the sample) nothing is marked and the table opens at the
   * newest row's Peak and its count.
   */
  today?: LocalDate;
  /**
   * Build rows far below the window only when they scroll near (default:
   * wherever the browser can tell). Printing builds them all first.
   */
  lazyRows?: boolean;
}

export interface ChartTable {
  /** The chart container ("chart-container") holding the table. */
  panel: HTMLElement;
  table: HTMLTableElement;
  /** The cell of the newest row's latest recorded day. */
  latest?: HTMLElement;
  /** The element that holds the table's one tab stop. */
  stop(): HTMLElement | undefined;
  /** Adds further (older) rows; the columns stay as planned. */
  appendRows(more: readonly ChartRow[]): void;
  /**
   * On the next frame, scrolls the panel to where the table opens (see
   * `openingCells`); `stillCurrent` drops the scroll once the table was replaced.
   */
  scrollToOpening(stillCurrent: () => boolean): void;
}

/** Rows drawn at once; the others wait until they scroll near (see `lazyRows`). */
const EAGER_ROWS = 12;

/** A row from a cycle and its own observations (in any order). */
export function chartRow(cycle: Cycle, number: number, observations: readonly Observation[], span: RowSpan): ChartRow {
  const byDay = new Map<number, Observation>();
  for (const o of observations) byDay.set(dayNumber(cycle.startDate, o.date), o);
  return { cycle, number, span, byDay };
}

function cycleLabel(row: ChartRow): HTMLElement {
  const { cycle } = row;
  return h(
    'div',
    { class: 'cycle-label' },
    h('span', { class: 'cycle-label-num' }, t('chart.cycleNumber', { number: row.number })),
    h('span', { class: 'cycle-label-date' }, shortDateLabel(cycle.startDate)),
    cycle.length ? h('span', { class: 'cycle-label-len' }, t('chart.cycleLength', { days: cycle.length })) : null,
  );
}

/** An unrecorded day within reach: a dashed empty circle. */
function placeholder(date: LocalDate, open: boolean): HTMLElement {
  const label = shortDateLabel(date);
  return h(
    'div',
    {
      class: ['stamp', 'stamp-placeholder', open ? 'chart-day' : 'stamp-placeholder-inert'],
      attrs: open ? { role: 'button', 'aria-label': t('chart.addDay', { date: label }) } : {},
    },
    h('span', { class: 'stamp-day' }, label),
    h('div', { class: 'stamp-circle' }),
  );
}

function headerRow(columns: readonly ChartColumn[]): HTMLTableRowElement {
  const header = h('tr', { class: 'chart-header' }, h('th', { scope: 'col' }, t('chart.headerCycle')));
  for (const c of columns) {
    header.append(
      c.through === undefined
        ? h('th', { scope: 'col' }, String(c.day))
        : h(
            'th',
            {
              scope: 'col',
              class: 'chart-gap',
              title: t('chart.gapTitle', { from: c.day, through: c.through }),
              attrs: { 'aria-label': t('chart.gapLabel', { from: c.day, through: c.through }) },
            },
            '…',
          ),
    );
  }
  return header;
}

/** What `drawCells` found while drawing a row. */
interface DrawnRow {
  /** The cell of the row's latest recorded day. */
  lastRecorded?: HTMLElement;
  /** The element of the day asked for by `focusDate`. */
  focus?: HTMLElement;
  /** The cell of today's date and its column index. */
  today?: { cell: HTMLTableCellElement; index: number };
  /** The cell of the row's marked Peak Day. */
  peak?: HTMLTableCellElement;
}

/** Marks today's cell: a class for the looks and `aria-current` on the day that can be chosen. */
function markToday(td: HTMLTableCellElement): void {
  td.classList.add('is-today');
  (td.querySelector('.chart-day') ?? td.firstElementChild)?.setAttribute('aria-current', 'date');
}

/**
 * Adds the day cells of one row, registering each day that can be chosen in
 * `days`. A run of shaded or of empty days is one cell spanning its columns.
 */
function drawCells(
  tr: HTMLTableRowElement,
  row: ChartRow,
  columns: readonly ChartColumn[],
  options: ChartTableOptions,
  days: WeakMap<Element, ChosenDay>,
): DrawnRow {
  const found: DrawnRow = {};
  const start = parseDate(row.cycle.startDate);
  const dateOf = (day: number): LocalDate => formatDate(new Date(start.getFullYear(), start.getMonth(), start.getDate() + day - 1));
  const choosable = (el: HTMLElement, index: number, day: ChosenDay): void => {
    el.dataset.col = String(index);
    el.dataset.date = day.date;
    days.set(el, day);
    if (day.date === options.focusDate) found.focus = el;
  };
  let run: { kind: CellKind; td: HTMLTableCellElement } | undefined;
  columns.forEach((column, index) => {
    const observation = column.through === undefined ? row.byDay.get(column.day) : undefined;
    const kind =
      column.through === undefined
        ? cellKind(column.day, row.span, observation !== undefined, options.placeholders !== 'none')
        : gapKind({ day: column.day, through: column.through }, row.span);
    if ((kind === 'chart-empty' || kind === 'empty') && run?.kind === kind) {
      run.td.colSpan += 1;
      return;
    }
    const td = document.createElement('td');
    run = { kind, td };
    if (kind === 'chart-empty') td.className = 'chart-empty';
    else if (kind === 'gap') td.className = 'chart-gap';
    else if (kind === 'recorded' && observation) {
      const date = dateOf(column.day);
      if (observation.isPeakDay === true) {
        td.className = 'chart-peak-col';
        found.peak = td;
      }
      const stamp = renderStamp(observation, { showDate: date, showCode: true });
      stamp.classList.add('chart-stamp', 'chart-day');
      stamp.setAttribute('role', 'button');
      stamp.setAttribute('aria-label', t('chart.dayStamp', { date: shortDateLabel(date), stamp: stamp.getAttribute('aria-label') ?? '' }));
      choosable(stamp, index, { date, observation });
      td.append(stamp);
      found.lastRecorded = td;
    } else if (kind === 'placeholder') {
      const date = dateOf(column.day);
      const open = options.placeholders === 'open';
      const stamp = placeholder(date, open);
      if (open) choosable(stamp, index, { date });
      td.append(stamp);
    }
    if ((kind === 'recorded' || kind === 'placeholder') && options.today !== undefined && dateOf(column.day) === options.today) {
      markToday(td);
      found.today = { cell: td, index };
    }
    tr.append(td);
  });
  return found;
}

/**
 * The chart container with its table (`chart-table`), newest row first.
 *
 * Days are chosen through one listener on the table. The table is one tab
 * stop: the arrow keys move between the days that can be chosen (Left and
 * Right within a row, Up and Down between rows), Home and End go to the
 * first and last of the row (with Ctrl, of the table), Enter or Space
 * chooses. Runs of shaded or empty days are drawn as one cell each.
 */
export function buildChartTable(rows: readonly ChartRow[], options: ChartTableOptions): ChartTable {
  const columns = planColumns((options.plannedRows ?? rows).map((r) => ({ span: r.span, recordedDays: r.byDay.keys() })));
  const body = document.createElement('tbody');
  const header = headerRow(columns);
  const table = h('table', { class: 'chart-table' }, h('thead', null, header), body);
  table.style.setProperty('--columns', String(columns.length));
  const panel = h('div', { class: 'chart-container' }, table);
  if (options.zoom !== 'normal') panel.dataset.zoom = options.zoom;

  const state: TableState = { columns, options, header, days: new WeakMap() };
  const lazy: LazyRows<ChartRow> = new LazyRows(
    table,
    columns.length,
    (tr, row) => fillRow(state, tr, row, false),
    (tr) => grid.holdsStop(tr),
    options.lazyRows ?? true,
  );
  const grid = new DayGrid(table, body, state.days, options.onDay, (tr) => lazy.draw(tr));
  let rowCount = 0;
  const rowsOf = (list: readonly ChartRow[]): HTMLTableRowElement[] => list.map((row) => buildRow(state, lazy, row, rowCount++));

  body.append(...rowsOf(rows));
  grid.setStop(state.focus ?? state.latest?.querySelector<HTMLElement>('.chart-day') ?? grid.firstDay());
  if (!grid.stop && lazy.pending.size) {
    // Nothing to choose in the drawn rows: draw the rest so the table keeps its tab stop.
    lazy.drawAll();
    grid.setStop(grid.firstDay());
  }

  return {
    panel,
    table,
    ...(state.latest ? { latest: state.latest } : {}),
    stop: () => grid.stop,
    appendRows(more) {
      const fragment = document.createDocumentFragment();
      fragment.append(...rowsOf(more));
      body.append(fragment);
      grid.setStop(state.focus ?? grid.stop ?? grid.firstDay());
    },
    scrollToOpening(stillCurrent) {
      requestAnimationFrame(() => {
        if (stillCurrent()) scrollToCells(panel, table, body, lazy.pending, openingCells(state));
      });
    },
  };
}

/** What a table keeps while it is drawn: its plan, its choosable days and the cells found so far. */
interface TableState {
  columns: readonly ChartColumn[];
  options: ChartTableOptions;
  days: WeakMap<Element, ChosenDay>;
  /** The header row, whose day numbers line up with the columns after its first cell. */
  header: HTMLTableRowElement;
  /** The cell of the newest row's latest recorded day. */
  latest?: HTMLElement;
  /** The element of the day asked for by `focusDate`. */
  focus?: HTMLElement;
  /** The cell of today's date. */
  today?: HTMLElement;
  /** The cell of the newest row's marked Peak Day. */
  peak?: HTMLTableCellElement;
}

function fillRow(state: TableState, tr: HTMLTableRowElement, row: ChartRow, newest: boolean): void {
  const found = drawCells(tr, row, state.columns, state.options, state.days);
  if (newest && found.lastRecorded) state.latest = found.lastRecorded;
  if (newest && found.peak) state.peak = found.peak;
  if (found.focus) state.focus = found.focus;
  if (found.today) {
    state.today = found.today.cell;
    state.header.cells[found.today.index + 1]?.classList.add('is-today');
  }
}

/**
 * The first and last cell to bring into view when the table opens: the day
 * just written (`focusDate`), else today, else (the sample) the newest row's
 * Peak with its three count days, else the newest row's latest recorded day.
 */
function openingCells(state: TableState): [HTMLElement, HTMLElement] | undefined {
  const single = state.focus?.closest('td') ?? state.today;
  if (single) return [single, single];
  if (state.options.today === undefined && state.peak) {
    let last: Element = state.peak;
    for (let i = 0; i < 3 && last.nextElementSibling; i++) last = last.nextElementSibling;
    return [state.peak, last as HTMLElement];
  }
  return state.latest ? [state.latest, state.latest] : undefined;
}

/**
 * One row: drawn at once when it is among the first few or holds the day
 * asked for by `focusDate`, else left to wait until it scrolls near.
 */
function buildRow(state: TableState, lazy: LazyRows<ChartRow>, row: ChartRow, index: number): HTMLTableRowElement {
  const tr = h('tr', { class: 'cycle-row' }, h('th', { scope: 'row' }, cycleLabel(row)));
  const { focusDate } = state.options;
  const holdsFocus = focusDate !== undefined && spanHolds(row.cycle.startDate, row.span, focusDate);
  if (lazy.active && index >= EAGER_ROWS && !holdsFocus) lazy.defer(tr, row);
  else fillRow(state, tr, row, index === 0);
  return tr;
}

/**
 * Scrolls the panel so the cells from `first` to `last` show: near its right
 * edge when they fit, and never under the pinned cycle labels.
 */
function scrollToCells(
  panel: HTMLElement,
  table: HTMLTableElement,
  body: HTMLTableSectionElement,
  pending: ReadonlySet<Element>,
  cells: [HTMLElement, HTMLElement] | undefined,
): void {
  // Waiting rows take the height of a drawn one.
  const drawn = [...body.children].find((tr) => !pending.has(tr));
  if (drawn instanceof HTMLElement && pending.size) table.style.setProperty('--pending-h', `${drawn.offsetHeight}px`);
  if (!cells) return;
  const [first, last] = cells;
  // Positions within the scrolled content, measured from the panel's left edge.
  const edge = panel.getBoundingClientRect().left - panel.scrollLeft;
  const labels = first.closest('tr')?.querySelector('th')?.offsetWidth ?? 0;
  const toShowLast = last.getBoundingClientRect().right - edge - panel.clientWidth + 20;
  const toShowFirst = first.getBoundingClientRect().left - edge - labels - 20;
  panel.scrollLeft = Math.max(0, Math.min(toShowLast, toShowFirst));
}
