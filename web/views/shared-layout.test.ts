import { describe, expect, test } from 'vitest';
import type { Cycle, Observation } from '../core/records';
import { planSharedChart, sharedCell } from './shared-layout';

describe('shared chart rows and columns', () => {
  const cycles: Cycle[] = [
    { id: 1, startDate: '2026-01-01', endDate: '2026-02-10', length: 40 },
    { id: 2, startDate: '2026-02-10' },
    { id: 3, startDate: 'not a date' },
  ];
  const obs: Observation[] = [
    { date: '2026-01-03', cycleId: 1 },
    // recorded out of date order: the open cycle still reaches its latest day
    { date: '2026-02-20', cycleId: 2 },
    { date: '2026-02-12', cycleId: 2 },
    { date: 'junk', cycleId: 2 },
  ];

  test('newest first, numbered from the oldest, columns widened to the longest cycle', () => {
    const { rows, columns } = planSharedChart(cycles, obs);
    expect(rows.map((r) => [r.number, r.cycle.id, r.dayCount, r.closed])).toEqual([[2, 2, 11, false], [1, 1, 40, true]]);
    expect(columns).toBe(40);
  });

  test.each([
    // row index, day, cell
    [1, 3, 'stamp'],
    [1, 4, 'placeholder'],
    [1, 40, 'placeholder'],
    [0, 3, 'stamp'],
    [0, 11, 'stamp'],
    [0, 12, 'empty'],
  ] as const)('row %i day %i: %s', (row, day, cell) => {
    const { rows } = planSharedChart(cycles, obs);
    expect(sharedCell(rows[row]!, day)).toBe(cell);
  });

  test('closed rows shorter than the chart end in empty cells; cycles without observations get one placeholder; at least 35 columns', () => {
    const { rows, columns } = planSharedChart([{ id: 1, startDate: '2026-01-01', endDate: '2026-01-29', length: 28 }, { id: 2, startDate: '2026-01-29' }], []);
    expect(columns).toBe(35);
    expect(sharedCell(rows[1]!, 29)).toBe('empty-beyond');
    expect([sharedCell(rows[0]!, 1), sharedCell(rows[0]!, 2)]).toEqual(['placeholder', 'empty']);
  });
});
