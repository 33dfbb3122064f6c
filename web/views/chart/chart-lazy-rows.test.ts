// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

/** An observer that reports only what a test tells it to. */
class FakeObserver {
  static last: FakeObserver | undefined;
  readonly observed: Element[] = [];
  constructor(readonly report: (entries: { target: Element; isIntersecting: boolean }[]) => void) {
    FakeObserver.last = this;
  }
  observe(el: Element): void {
    this.observed.push(el);
  }
}
vi.stubGlobal('IntersectionObserver', FakeObserver);

const { LazyRows, completeChartTables, releaseChartTables } = await import('./chart-lazy-rows');

let table: HTMLTableElement;
let rows: HTMLTableRowElement[];
let kept: Set<Element>;
let lazy: InstanceType<typeof LazyRows<string>>;
const fill = (tr: HTMLTableRowElement, row: string): void => {
  const td = document.createElement('td');
  td.textContent = row;
  tr.append(td);
};
const shown = (): string[] => rows.map((tr) => (tr.querySelector('.chart-pending') ? 'band' : (tr.lastElementChild?.textContent ?? '')));
const report = (tr: Element, isIntersecting: boolean): void => FakeObserver.last?.report([{ target: tr, isIntersecting }]);

beforeEach(() => {
  table = document.createElement('table');
  table.className = 'chart-table';
  document.body.append(table);
  kept = new Set();
  lazy = new LazyRows<string>(table, 7, fill, (tr) => kept.has(tr), true);
  rows = ['a', 'b'].map((name) => {
    const tr = document.createElement('tr');
    tr.append(document.createElement('th'));
    table.append(tr);
    lazy.defer(tr, name);
    return tr;
  });
});
afterEach(() => {
  releaseChartTables();
  table.remove();
});

describe('rows that wait until they come near', () => {
  test('a waiting row is a band over every column, observed, and drawn once it comes near', () => {
    expect(lazy.active).toBe(true);
    expect(shown()).toEqual(['band', 'band']);
    expect(rows[0]!.querySelector('.chart-pending')?.getAttribute('colspan')).toBe('7');
    expect(FakeObserver.last?.observed).toEqual(rows);
    report(rows[1]!, true);
    expect(shown()).toEqual(['band', 'b']);
    expect([...lazy.pending]).toEqual([rows[0]]);
    report(rows[1]!, true);
    expect(rows[1]!.children).toHaveLength(2);
  });

  test.each([
    ['a drawn row moving away is a band again', () => {}, 'band'],
    ['a row that holds the tab stop stays drawn', (tr: HTMLTableRowElement) => kept.add(tr), 'a'],
    [
      'a row with the focus in it stays drawn',
      (tr: HTMLTableRowElement) => {
        const button = document.createElement('button');
        tr.lastElementChild?.append(button);
        button.focus();
      },
      'a',
    ],
    ['every row stays drawn while tables are completed for printing', () => completeChartTables(), 'a'],
  ])('%s', (_name, arrange, expected) => {
    report(rows[0]!, true);
    arrange(rows[0]!);
    report(rows[0]!, false);
    expect(shown()[0]).toBe(expected);
  });

  test('completing the tables in a root draws every waiting row; releasing lets rows go back', () => {
    completeChartTables(document.createElement('div'));
    expect(shown()).toEqual(['band', 'band']);
    completeChartTables();
    expect(shown()).toEqual(['a', 'b']);
    releaseChartTables();
    report(rows[0]!, false);
    expect(shown()).toEqual(['band', 'b']);
  });

  test('without lazy rows nothing waits', () => {
    expect(new LazyRows<string>(document.createElement('table'), 1, fill, () => false, false).active).toBe(false);
  });
});
