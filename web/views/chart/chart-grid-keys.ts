import type { LocalDate, Observation } from '../../core/records';

/** A day that can be chosen: its date and its observation, if recorded. */
export interface ChosenDay {
  date: LocalDate;
  observation?: Observation;
}

const NAVIGATION_KEYS: ReadonlySet<string> = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

/**
 * The day a key moves to from `from`: Left and Right within the row, Up and
 * Down to the nearest column of the next row that has days to choose, Home
 * and End to the row's first and last (with Ctrl, the table's).
 * `cellsOf` gives a row's choosable days, drawing the row first if needed.
 */
function nextDay(
  from: HTMLElement,
  key: string,
  ctrl: boolean,
  rows: readonly Element[],
  cellsOf: (tr: Element) => HTMLElement[],
): HTMLElement | undefined {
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
  return nearestInColumn(from, key === 'ArrowUp' ? -1 : 1, rows.indexOf(tr), rows, cellsOf);
}

/** The day nearest `from`'s column in the next row, `step` away, that has days to choose. */
function nearestInColumn(
  from: HTMLElement,
  step: number,
  rowIndex: number,
  rows: readonly Element[],
  cellsOf: (tr: Element) => HTMLElement[],
): HTMLElement | undefined {
  const col = Number(from.dataset.col);
  for (let i = rowIndex + step; i >= 0 && i < rows.length; i += step) {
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

const chosenAt = (el: Element | null): HTMLElement | null => (el instanceof Element ? el.closest<HTMLElement>('.chart-day') : null);

/**
 * The days of a table body as a grid with one tab stop: a click, Enter or
 * Space chooses a day; the arrow keys, Home and End move the stop (see
 * `nextDay`). `drawRow` draws a waiting row before its days are looked at.
 */
export class DayGrid {
  private current: HTMLElement | undefined;

  constructor(
    table: HTMLTableElement,
    private readonly body: HTMLTableSectionElement,
    private readonly days: WeakMap<Element, ChosenDay>,
    private readonly onDay: (date: LocalDate, observation: Observation | undefined) => void,
    private readonly drawRow: (tr: Element) => void,
  ) {
    table.addEventListener('click', (ev) => {
      const el = chosenAt(ev.target as Element | null);
      if (el) this.choose(el);
    });
    table.addEventListener('keydown', (ev) => this.onKey(ev));
  }

  /** The element that holds the tab stop. */
  get stop(): HTMLElement | undefined {
    return this.current;
  }

  setStop(el: HTMLElement | undefined): void {
    if (this.current === el) return;
    this.current?.removeAttribute('tabindex');
    this.current = el;
    if (el) el.tabIndex = 0;
  }

  /** Whether the row `tr` holds the tab stop. */
  holdsStop(tr: Element): boolean {
    return this.current !== undefined && tr.contains(this.current);
  }

  /** The first day that can be chosen in the drawn rows. */
  firstDay(): HTMLElement | undefined {
    for (const r of this.body.children) {
      const cell = r.querySelector<HTMLElement>('.chart-day');
      if (cell) return cell;
    }
    return undefined;
  }

  private choose(el: HTMLElement): void {
    const day = this.days.get(el);
    if (!day) return;
    this.setStop(el);
    this.onDay(day.date, day.observation);
  }

  private onKey(ev: KeyboardEvent): void {
    const el = chosenAt(ev.target as Element | null);
    if (!el) return;
    if (ev.key === 'Enter' || ev.key === ' ') {
      ev.preventDefault();
      this.choose(el);
      return;
    }
    if (!NAVIGATION_KEYS.has(ev.key)) return;
    ev.preventDefault();
    const next = nextDay(el, ev.key, ev.ctrlKey || ev.metaKey, [...this.body.children], (tr) => this.cellsOf(tr));
    if (!next) return;
    this.setStop(next);
    next.focus();
  }

  /** A row's choosable days, drawing the row first if it waits. */
  private cellsOf(tr: Element): HTMLElement[] {
    this.drawRow(tr);
    return [...tr.querySelectorAll<HTMLElement>('.chart-day')];
  }
}
