import '../../static/styles/chart.css';
import { formatDate, parseDate, shortDateLabel } from '../../core/dates';
import type { Cycle, LocalDate, Observation } from '../../core/records';
import { renderStamp } from '../shell/stamp-view';
import { cellKind, dayNumber, gapKind, planColumns, spanHolds, type CellKind, type ChartColumn, type ChartZoom, type RowSpan } from './chart-layout';
import { h } from '../shell/dom';

/** A day that can be chosen: its date and its observation, if recorded. */
interface ChosenDay {
  date: LocalDate;
  observation?: Observation;
}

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
   * On the next frame, scrolls the panel so the latest day shows near its
   * right edge; `stillCurrent` drops the scroll once the table was replaced.
   */
  scrollToLatest(stillCurrent: () => boolean): void;
}

/** Rows drawn at once; the others wait until they scroll near (see `lazyRows`). */
const EAGER_ROWS = 12;
/** How far beyond the window a waiting row is built. */
const NEAR = '900px 0px';

const completers = new WeakMap<Element, () => void>();
/** Set while every row must stay drawn (printing, taking a picture). */
let holdAllRows = false;

/**
 * Draws every waiting row of the chart tables in `root` and keeps all rows
 * drawn until `releaseChartTables`: before printing or taking a picture.
 */
export function completeChartTables(root: ParentNode = document): void {
  holdAllRows = true;
  for (const table of root.querySelectorAll('.chart-table')) completers.get(table)?.();
}

/** Lets far rows go back to plain bands again (after printing). */
export function releaseChartTables(): void {
  holdAllRows = false;
}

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
    h('span', { class: 'cycle-label-num' }, `#${row.number}`),
    h('span', { class: 'cycle-label-date' }, shortDateLabel(cycle.startDate)),
    cycle.length ? h('span', { class: 'cycle-label-len' }, `${cycle.length}d`) : null,
  );
}

/** An unrecorded day within reach: a dashed empty circle. */
function placeholder(date: LocalDate, open: boolean): HTMLElement {
  const label = shortDateLabel(date);
  return h(
    'div',
    {
      class: ['stamp', 'stamp-placeholder', open ? 'chart-day' : 'stamp-placeholder-inert'],
      attrs: open ? { role: 'button', 'aria-label': `Add observation for ${label}` } : {},
    },
    h('span', { class: 'stamp-day' }, label),
    h('div', { class: 'stamp-circle' }),
  );
}

function headerRow(columns: readonly ChartColumn[]): HTMLTableRowElement {
  const header = h('tr', { class: 'chart-header' }, h('th', { scope: 'col' }, 'Cycle'));
  for (const c of columns) {
    header.append(
      c.through === undefined
        ? h('th', { scope: 'col' }, String(c.day))
        : h('th', { scope: 'col', class: 'chart-gap', title: `Days ${c.day}–${c.through}: nothing recorded`, attrs: { 'aria-label': `Days ${c.day} to ${c.through}, nothing recorded` } }, '…'),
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
    const kind = column.through === undefined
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
      if (observation.isPeakDay === true) td.className = 'chart-peak-col';
      const stamp = renderStamp(observation, { showDate: date, showCode: true });
      stamp.classList.add('chart-stamp', 'chart-day');
      stamp.setAttribute('role', 'button');
      stamp.setAttribute('aria-label', `${shortDateLabel(date)}: ${stamp.getAttribute('aria-label') ?? ''}`);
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
    tr.append(td);
  });
  return found;
}

const NAVIGATION_KEYS: ReadonlySet<string> = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

/**
 * The day a key moves to from `from`: Left and Right within the row, Up and
 * Down to the nearest column of the next row that has days to choose, Home
 * and End to the row's first and last (with Ctrl, the table's).
 * `cellsOf` gives a row's choosable days, drawing the row first if needed.
 */
function nextDay(from: HTMLElement, key: string, ctrl: boolean, rows: readonly Element[], cellsOf: (tr: Element) => HTMLElement[]): HTMLElement | undefined {
  const tr = from.closest('tr');
  if (!tr) return undefined;
  if (key === 'ArrowLeft' || key === 'ArrowRight' || ((key === 'Home' || key === 'End') && !ctrl)) {
    const cells = cellsOf(tr);
    if (key === 'Home') return cells[0];
    if (key === 'End') return cells[cells.length - 1];
    return cells[cells.indexOf(from) + (key === 'ArrowLeft' ? -1 : 1)];
  }
  if (key === 'Home' || key === 'End') {
    for (const r of key === 'Home' ? rows : [...rows].reverse()) {
      const cells = cellsOf(r);
      if (cells.length) return key === 'Home' ? cells[0] : cells[cells.length - 1];
    }
    return undefined;
  }
  const step = key === 'ArrowUp' ? -1 : 1;
  const col = Number(from.dataset.col);
  for (let i = rows.indexOf(tr) + step; i >= 0 && i < rows.length; i += step) {
    let best: HTMLElement | undefined;
    let distance = Infinity;
    for (const c of cellsOf(rows[i] as Element)) {
      const d = Math.abs(Number(c.dataset.col) - col);
      if (d < distance) [best, distance] = [c, d];
    }
    if (best) return best;
  }
  return undefined;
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
  const days = new WeakMap<Element, ChosenDay>();
  const body = document.createElement('tbody');
  /** Rows shown as a plain band for now. */
  const pending = new Set<Element>();
  let latest: HTMLElement | undefined;
  let focusCell: HTMLElement | undefined;
  let stop: HTMLElement | undefined;

  const fillRow = (tr: HTMLTableRowElement, row: ChartRow, newest: boolean): void => {
    const found = drawCells(tr, row, columns, options, days);
    if (newest && found.lastRecorded) latest = found.lastRecorded;
    if (found.focus) focusCell = found.focus;
  };

  // Rows past the first few are drawn when they come near the window and
  // put back to a plain band when they move far away again (unless they
  // hold the tab stop or the focus, or every row is wanted for printing).
  const lazy = (options.lazyRows ?? true) && typeof IntersectionObserver === 'function';
  const lazyRows = new Map<Element, ChartRow>();
  const observer = lazy
    ? new IntersectionObserver((entries) => {
        for (const entry of entries) {
          if (entry.isIntersecting) drawRow(entry.target);
          else if (!holdAllRows) releaseRow(entry.target);
        }
      }, { rootMargin: NEAR })
    : undefined;

  const band = (): HTMLTableCellElement => h('td', { class: 'chart-pending', colSpan: columns.length });
  function drawRow(tr: Element): void {
    const row = lazyRows.get(tr);
    if (!row || !pending.has(tr)) return;
    pending.delete(tr);
    tr.lastElementChild?.remove();
    fillRow(tr as HTMLTableRowElement, row, false);
  }
  function releaseRow(tr: Element): void {
    if (pending.has(tr) || !lazyRows.has(tr) || (stop && tr.contains(stop)) || tr.contains(document.activeElement)) return;
    if (tr instanceof HTMLElement && tr.offsetHeight > 0) table.style.setProperty('--pending-h', `${tr.offsetHeight}px`);
    while (tr.children.length > 1) tr.lastElementChild?.remove();
    tr.append(band());
    pending.add(tr);
  }

  // The row of the day asked for by `focusDate` is drawn at once, wherever it is.
  const holdsFocus = (row: ChartRow): boolean =>
    options.focusDate !== undefined && spanHolds(row.cycle.startDate, row.span, options.focusDate);
  const buildRow = (row: ChartRow, index: number): HTMLTableRowElement => {
    const tr = h('tr', { class: 'cycle-row' }, h('th', { scope: 'row' }, cycleLabel(row)));
    if (observer && index >= EAGER_ROWS && !holdsFocus(row)) {
      // A band of the row's height until it comes near.
      tr.append(band());
      pending.add(tr);
      lazyRows.set(tr, row);
      observer.observe(tr);
    } else fillRow(tr, row, index === 0);
    return tr;
  };

  let rowCount = 0;
  for (const row of rows) body.append(buildRow(row, rowCount++));

  const table = h('table', { class: 'chart-table' }, h('thead', null, headerRow(columns)), body);
  table.style.setProperty('--columns', String(columns.length));
  const panel = h('div', { class: 'chart-container' }, table);
  if (options.zoom !== 'normal') panel.dataset.zoom = options.zoom;
  completers.set(table, () => {
    for (const tr of [...pending]) drawRow(tr);
  });

  // ---- the one tab stop and the keys that move it
  const chosen = (el: Element | null): HTMLElement | null => (el instanceof Element ? el.closest<HTMLElement>('.chart-day') : null);
  const setStop = (el: HTMLElement | undefined): void => {
    if (stop === el) return;
    stop?.removeAttribute('tabindex');
    stop = el;
    if (el) el.tabIndex = 0;
  };
  const dayCells = (tr: Element): HTMLElement[] => {
    drawRow(tr);
    return [...tr.querySelectorAll<HTMLElement>('.chart-day')];
  };
  const choose = (el: HTMLElement): void => {
    const day = days.get(el);
    if (!day) return;
    setStop(el);
    options.onDay(day.date, day.observation);
  };
  table.addEventListener('click', (ev) => {
    const el = chosen(ev.target as Element | null);
    if (el) choose(el);
  });
  table.addEventListener('keydown', (ev) => {
    const el = chosen(ev.target as Element | null);
    if (!el) return;
    if (ev.key === 'Enter' || ev.key === ' ') {
      ev.preventDefault();
      choose(el);
      return;
    }
    if (!NAVIGATION_KEYS.has(ev.key)) return;
    ev.preventDefault();
    const next = nextDay(el, ev.key, ev.ctrlKey || ev.metaKey, [...body.children], dayCells);
    if (!next) return;
    setStop(next);
    next.focus();
  });

  const firstStop = (): HTMLElement | undefined => {
    for (const r of body.children) {
      const cell = r.querySelector<HTMLElement>('.chart-day');
      if (cell) return cell;
    }
    return undefined;
  };
  setStop(focusCell ?? (latest?.querySelector<HTMLElement>('.chart-day') ?? undefined) ?? firstStop());
  if (!stop && pending.size) {
    // Nothing to choose in the drawn rows: draw the rest so the table keeps its tab stop.
    completers.get(table)?.();
    setStop(firstStop());
  }

  return {
    panel,
    table,
    ...(latest ? { latest } : {}),
    stop: () => stop,
    appendRows(more) {
      const fragment = document.createDocumentFragment();
      for (const row of more) fragment.append(buildRow(row, rowCount++));
      body.append(fragment);
      setStop(focusCell ?? stop ?? firstStop());
    },
    scrollToLatest(stillCurrent) {
      requestAnimationFrame(() => {
        if (!stillCurrent()) return;
        // Waiting rows take the height of a drawn one.
        const drawn = [...body.children].find((tr) => !pending.has(tr));
        if (drawn instanceof HTMLElement && pending.size) table.style.setProperty('--pending-h', `${drawn.offsetHeight}px`);
        if (latest) panel.scrollLeft = Math.max(0, latest.offsetLeft + latest.offsetWidth - panel.clientWidth + 20);
      });
    },
  };
}
