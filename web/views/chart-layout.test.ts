import { describe, expect, test } from 'vitest';
import type { Cycle, Observation } from '../core/records';
import { cellKind, columnCount, drawableCycles, MAX_COLUMNS, rowSpan, sampleRowSpan, type RowSpan } from './chart-layout';

const TODAY = '2025-03-10';
const obs = (...dates: string[]): Observation[] => dates.map((date) => ({ date }));

describe('row span', () => {
  test.each<[string, Cycle, Observation[], RowSpan]>([
    ['finished cycle: its length, whatever is recorded', { startDate: '2025-01-01', endDate: '2025-01-30', length: 29 }, obs('2025-01-02'), { finished: true, lastDay: 29, reach: 29 }],
    ['finished cycle without length: from its dates', { startDate: '2025-01-01', endDate: '2025-02-11' }, [], { finished: true, lastDay: 41, reach: 41 }],
    ['open cycle begun 9 days ago, days 1-3 recorded: reach is today (day 10)', { startDate: '2025-03-01' }, obs('2025-03-01', '2025-03-02', '2025-03-03'), { finished: false, lastDay: 3, reach: 10 }],
    ['open cycle with nothing recorded: last day 1', { startDate: '2025-03-01' }, [], { finished: false, lastDay: 1, reach: 10 }],
    ['open cycle with a day recorded after today: reach is that day', { startDate: '2025-03-01' }, obs('2025-03-15', '2025-03-02'), { finished: false, lastDay: 15, reach: 15 }],
    ['open cycle starting after today', { startDate: '2025-03-12' }, obs('2025-03-12'), { finished: false, lastDay: 1, reach: 1 }],
    ['open cycle begun 40 days ago: reach 41', { startDate: '2025-01-29' }, [], { finished: false, lastDay: 1, reach: 41 }],
  ])('%s', (_name, cycle, observations, expected) => {
    expect(rowSpan(cycle, observations, TODAY)).toEqual(expected);
  });

  test.each<[string, Cycle, number, RowSpan]>([
    ['sample cycle with length', { startDate: '2025-01-01', endDate: '2025-01-30', length: 29 }, 27, { finished: true, lastDay: 29, reach: 29 }],
    ['sample cycle without length: its observation count', { startDate: '2025-01-01' }, 12, { finished: false, lastDay: 12, reach: 12 }],
  ])('%s', (_name, cycle, count, expected) => {
    expect(sampleRowSpan(cycle, count)).toEqual(expected);
  });
});

describe('column count', () => {
  test.each<[string, number[], number]>([
    ['no rows', [], 35],
    ['short cycles', [28, 29, 10], 35],
    ['exactly 35', [35], 35],
    ['one long finished cycle widens every row', [29, 41, 30], 41],
    ['an unreadable row is ignored', [Number.NaN, 30], 35],
    ['a mistyped year cannot make the table endless', [40000], MAX_COLUMNS],
  ])('%s', (_name, reaches, expected) => {
    expect(columnCount(reaches)).toBe(expected);
  });
});

describe('cell kind', () => {
  const finished29: RowSpan = { finished: true, lastDay: 29, reach: 29 };
  const open: RowSpan = { finished: false, lastDay: 3, reach: 10 };
  test.each<[string, number, RowSpan, boolean, boolean, string]>([
    ['recorded day of a finished cycle', 5, finished29, true, true, 'recorded'],
    ['unrecorded day of a finished cycle', 29, finished29, false, true, 'placeholder'],
    ['past the end of a finished cycle', 30, finished29, false, true, 'chart-empty'],
    ['past the end wins over a stray record', 31, finished29, true, true, 'chart-empty'],
    ['open cycle up to today', 10, open, false, true, 'placeholder'],
    ['open cycle after today', 11, open, false, true, 'empty'],
    ['sample chart has no placeholders', 20, finished29, false, false, 'empty'],
  ])('%s', (_name, day, span, recorded, placeholders, expected) => {
    expect(cellKind(day, span, recorded, placeholders)).toBe(expected);
  });
});

test('cycles with unreadable dates: no start is left out, a bad end reads as open', () => {
  expect(
    drawableCycles([
      { id: 1, startDate: 'garbage' },
      { id: 2, startDate: '2025-01-01', endDate: 'soon', length: 3 },
      { id: 3, startDate: '2025-02-01', endDate: '2025-03-01', length: 28 },
    ]),
  ).toEqual([
    { id: 2, startDate: '2025-01-01', length: 3 },
    { id: 3, startDate: '2025-02-01', endDate: '2025-03-01', length: 28 },
  ]);
});
