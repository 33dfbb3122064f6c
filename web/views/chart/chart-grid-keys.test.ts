// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { DayGrid, type ChosenDay } from './chart-grid-keys';

/** Columns of the days that can be chosen, per row (the table's top row first). */
const LAYOUT = [[1, 2, 5], [], [0, 4], [3]];

let table: HTMLTableElement;
let grid: DayGrid;
const onDay = vi.fn();
const drawRow = vi.fn();
const rowsOf = (): HTMLElement[] => [...table.querySelectorAll<HTMLElement>('tbody > tr')];
const cellAt = (row: number, col: number): HTMLElement => {
  const el = rowsOf()[row]?.querySelector<HTMLElement>(`[data-col="${col}"]`);
  if (!el) throw new Error(`no day at ${row}:${col}`);
  return el;
};
const where = (el: HTMLElement | undefined): string =>
  el ? `${rowsOf().indexOf(el.closest('tr') as HTMLElement)}:${el.dataset.col}` : 'none';
const press = (el: HTMLElement, key: string, ctrlKey = false): void => {
  el.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey, bubbles: true, cancelable: true }));
};

beforeEach(() => {
  table = document.createElement('table');
  const body = document.createElement('tbody');
  const days = new WeakMap<Element, ChosenDay>();
  LAYOUT.forEach((cols, r) => {
    const tr = document.createElement('tr');
    for (const col of cols) {
      const day = document.createElement('div');
      day.className = 'chart-day';
      day.dataset.col = String(col);
      days.set(day, { date: `2025-0${r + 1}-1${col}` });
      tr.append(document.createElement('td'));
      tr.lastElementChild?.append(day);
    }
    body.append(tr);
  });
  table.append(body);
  document.body.append(table);
  onDay.mockReset();
  drawRow.mockReset();
  grid = new DayGrid(table, body, days, onDay, drawRow);
});
afterEach(() => table.remove());

describe('the day grid', () => {
  test.each([
    ['ArrowRight', '0:1', false, '0:2'],
    ['ArrowLeft', '0:2', false, '0:1'],
    ['ArrowLeft', '0:1', false, '0:1'],
    ['End', '0:1', false, '0:5'],
    ['Home', '0:5', false, '0:1'],
    ['ArrowDown', '0:5', false, '2:4'],
    ['ArrowDown', '0:1', false, '2:0'],
    ['ArrowDown', '0:2', false, '2:0'],
    ['ArrowUp', '3:3', false, '2:4'],
    ['ArrowDown', '3:3', false, '3:3'],
    ['End', '0:2', true, '3:3'],
    ['Home', '3:3', true, '0:1'],
  ])('%s from %s (with Ctrl: %s) moves the tab stop to %s', (key, from, ctrl, to) => {
    const [row, col] = from.split(':').map(Number) as [number, number];
    const start = cellAt(row, col);
    grid.setStop(start);
    start.focus();
    press(start, key, ctrl);
    expect(where(grid.stop)).toBe(to);
    expect(document.activeElement).toBe(grid.stop);
    expect(table.querySelectorAll('[tabindex="0"]')).toHaveLength(1);
  });

  test('rows are drawn before their days are looked at', () => {
    press(cellAt(0, 5), 'ArrowDown');
    expect(drawRow.mock.calls.map(([tr]) => rowsOf().indexOf(tr as HTMLElement))).toEqual([1, 2]);
  });

  test.each([
    ['Enter', (el: HTMLElement) => press(el, 'Enter')],
    ['Space', (el: HTMLElement) => press(el, ' ')],
    ['a click', (el: HTMLElement) => el.click()],
  ])('%s chooses the day and takes the tab stop', (_name, act) => {
    act(cellAt(2, 4));
    expect(onDay).toHaveBeenCalledWith('2025-03-14', undefined);
    expect(where(grid.stop)).toBe('2:4');
  });

  test('other keys and elements that are no day do nothing', () => {
    press(cellAt(0, 1), 'a');
    table.querySelector('td')?.click();
    expect([onDay.mock.calls.length, where(grid.stop)]).toEqual([0, 'none']);
    expect([where(grid.firstDay()), grid.holdsStop(rowsOf()[0]!)]).toEqual(['0:1', false]);
  });
});
