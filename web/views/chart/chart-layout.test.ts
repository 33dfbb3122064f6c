import { describe, expect, test } from 'vitest';
import type { Cycle, Observation } from '../../core/records';
import {
  cellKind,
  drawableCycles,
  gapKind,
  planColumns,
  rowSpan,
  sampleRowSpan,
  type ChartColumn,
  type PlannedRow,
  type RowSpan,
} from './chart-layout';

const TODAY = '2025-03-10';
const obs = (...dates: string[]): Observation[] => dates.map((date) => ({ date }));

describe('row span', () => {
  test.each<[string, Cycle, Observation[], RowSpan]>([
    [
      'finished cycle: its length, whatever is recorded',
      { startDate: '2025-01-01', endDate: '2025-01-30', length: 29 },
      obs('2025-01-02'),
      { finished: true, lastDay: 29, reach: 29 },
    ],
    [
      'finished cycle without length: from its dates',
      { startDate: '2025-01-01', endDate: '2025-02-11' },
      [],
      { finished: true, lastDay: 41, reach: 41 },
    ],
    [
      'open cycle begun 9 days ago, days 1-3 recorded: reach is today (day 10)',
      { startDate: '2025-03-01' },
      obs('2025-03-01', '2025-03-02', '2025-03-03'),
      { finished: false, lastDay: 3, reach: 10 },
    ],
    ['open cycle with nothing recorded: last day 1', { startDate: '2025-03-01' }, [], { finished: false, lastDay: 1, reach: 10 }],
    [
      'open cycle with a day recorded after today: reach is that day',
      { startDate: '2025-03-01' },
      obs('2025-03-15', '2025-03-02'),
      { finished: false, lastDay: 15, reach: 15 },
    ],
    ['open cycle starting after today', { startDate: '2025-03-12' }, obs('2025-03-12'), { finished: false, lastDay: 1, reach: 1 }],
    ['open cycle begun 40 days ago: reach 41', { startDate: '2025-01-29' }, [], { finished: false, lastDay: 1, reach: 41 }],
  ])('%s', (_name, cycle, observations, expected) => {
    expect(rowSpan(cycle, observations, TODAY)).toEqual(expected);
  });

  test.each<[string, Cycle, number, RowSpan]>([
    [
      'sample cycle with length',
      { startDate: '2025-01-01', endDate: '2025-01-30', length: 29 },
      27,
      { finished: true, lastDay: 29, reach: 29 },
    ],
    ['sample cycle without length: its observation count', { startDate: '2025-01-01' }, 12, { finished: false, lastDay: 12, reach: 12 }],
  ])('%s', (_name, cycle, count, expected) => {
    expect(sampleRowSpan(cycle, count)).toEqual(expected);
  });
});

/** Columns as ranges: "1-35" for days drawn one by one, "732~759" for a folded stretch. */
function ranges(columns: ChartColumn[]): string[] {
  const out: string[] = [];
  let from: number | undefined;
  columns.forEach((c, i) => {
    if (c.through !== undefined) {
      out.push(`${c.day}~${c.through}`);
      return;
    }
    from ??= c.day;
    const next = columns[i + 1];
    if (!next || next.through !== undefined || next.day !== c.day + 1) {
      out.push(from === c.day ? String(c.day) : `${from}-${c.day}`);
      from = undefined;
    }
  });
  return out;
}
const finished = (lastDay: number, ...recorded: number[]): PlannedRow => ({
  span: { finished: true, lastDay, reach: lastDay },
  recordedDays: recorded,
});
const open = (lastDay: number, reach: number, ...recorded: number[]): PlannedRow => ({
  span: { finished: false, lastDay, reach },
  recordedDays: recorded,
});

describe('column plan', () => {
  test.each<[string, PlannedRow[], string[]]>([
    ['no rows', [], ['1-35']],
    ['short cycles', [finished(28), finished(29), open(3, 10)], ['1-35']],
    ['exactly 35', [finished(35)], ['1-35']],
    ['one long finished cycle widens every row', [finished(29), finished(41), finished(30)], ['1-41']],
    ['an unreadable row is ignored', [open(Number.NaN, Number.NaN), finished(30)], ['1-35']],
    ['an open cycle reaching far without records: bounded', [open(1, 40000, 1)], ['1-731', '732~39999', '40000']],
    ['open cycle recorded on days 1 and 760, today day 765: every day drawn', [open(760, 765, 1, 760)], ['1-765']],
    [
      '800-day finished cycle then an open one reaching day 820',
      [open(815, 820, 1, 815), finished(800, 1, 800)],
      ['1-731', '732~799', '800-820'],
    ],
    ['records a little past the cap keep every day between', [finished(770, 1, 740, 770)], ['1-770']],
    [
      'a record mistyped two centuries ahead: the 2025 days stay, the table stays small',
      [open(65_000, 65_000, 1, 2, 3, 65_000)],
      ['1-731', '732~64999', '65000'],
    ],
    ["a stray record past a finished cycle's end adds no column", [finished(800, 900), open(5, 10)], ['1-731', '732~799', '800']],
  ])('%s', (_name, rows, expected) => {
    expect(ranges(planColumns(rows))).toEqual(expected);
  });

  test('a folded stretch is shaded past a finished cycle, a gap otherwise', () => {
    const stretch = { day: 732, through: 799 };
    expect(gapKind(stretch, { finished: true, lastDay: 800, reach: 800 })).toBe('gap');
    expect(gapKind(stretch, { finished: true, lastDay: 28, reach: 28 })).toBe('chart-empty');
    expect(gapKind(stretch, { finished: false, lastDay: 3, reach: 10 })).toBe('gap');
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
