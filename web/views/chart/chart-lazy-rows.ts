import { h } from '../shell/dom';

/** How far beyond the window a waiting row is built. */
const NEAR = '900px 0px';

/** The waiting rows of each chart table, for `completeChartTables`. */
const tables = new WeakMap<Element, LazyRows<unknown>>();
/** Set while every row must stay drawn (printing, taking a picture). */
let holdAllRows = false;

/**
 * Draws every waiting row of the chart tables in `root` and keeps all rows
 * drawn until `releaseChartTables`: before printing or taking a picture.
 */
export function completeChartTables(root: ParentNode = document): void {
  holdAllRows = true;
  for (const table of root.querySelectorAll('.chart-table')) tables.get(table)?.drawAll();
}

/** Lets far rows go back to plain bands again (after printing). */
export function releaseChartTables(): void {
  holdAllRows = false;
}

/**
 * The rows of one table that are drawn only near the window: a waiting row
 * is a plain band until it comes near, and goes back to a band when it moves
 * far away again (unless `keep` says it holds the tab stop or the focus, or
 * every row is wanted for printing).
 */
export class LazyRows<Row> {
  /** Rows shown as a plain band for now. */
  readonly pending = new Set<Element>();
  private readonly rows = new Map<Element, Row>();
  private readonly observer: IntersectionObserver | undefined;

  /**
   * `fill` draws a row's cells; `keep` tells a drawn row that must stay drawn.
   * Without `lazy`, or where the browser cannot tell, every row is drawn at once.
   */
  constructor(
    private readonly table: HTMLTableElement,
    private readonly columnCount: number,
    private readonly fill: (tr: HTMLTableRowElement, row: Row) => void,
    private readonly keep: (tr: Element) => boolean,
    lazy: boolean,
  ) {
    this.observer =
      lazy && typeof IntersectionObserver === 'function'
        ? new IntersectionObserver(
            (entries) => {
              for (const entry of entries) {
                if (entry.isIntersecting) this.draw(entry.target);
                else if (!holdAllRows) this.release(entry.target);
              }
            },
            { rootMargin: NEAR },
          )
        : undefined;
    tables.set(table, this as LazyRows<unknown>);
  }

  /** Whether rows can wait to be drawn. */
  get active(): boolean {
    return this.observer !== undefined;
  }

  /** Shows `tr` as a band of a row's height until it comes near. */
  defer(tr: HTMLTableRowElement, row: Row): void {
    tr.append(this.band());
    this.pending.add(tr);
    this.rows.set(tr, row);
    this.observer?.observe(tr);
  }

  /** Draws `tr` if it is waiting. */
  draw(tr: Element): void {
    const row = this.rows.get(tr);
    if (row === undefined || !this.pending.has(tr)) return;
    this.pending.delete(tr);
    tr.lastElementChild?.remove();
    this.fill(tr as HTMLTableRowElement, row);
  }

  drawAll(): void {
    for (const tr of [...this.pending]) this.draw(tr);
  }

  /** Puts a drawn row back to a band. */
  private release(tr: Element): void {
    if (this.pending.has(tr) || !this.rows.has(tr) || this.keep(tr) || tr.contains(document.activeElement)) return;
    if (tr instanceof HTMLElement && tr.offsetHeight > 0) this.table.style.setProperty('--pending-h', `${tr.offsetHeight}px`);
    while (tr.children.length > 1) tr.lastElementChild?.remove();
    tr.append(this.band());
    this.pending.add(tr);
  }

  private band(): HTMLTableCellElement {
    return h('td', { class: 'chart-pending', colSpan: this.columnCount });
  }
}
