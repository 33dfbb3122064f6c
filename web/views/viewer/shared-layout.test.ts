import { describe, expect, test } from 'vitest';
import type { Cycle, Observation } from '../../core/records';
import { planSharedChart } from './shared-layout';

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
    expect(rows.map((r) => [r.number, r.cycle.id, r.dayCount, r.closed])).toEqual([
      [2, 2, 11, false],
      [1, 1, 40, true],
    ]);
    expect(columns).toBe(40);
  });

  test('a cycle without observations reaches one day; at least 35 columns', () => {
    const { rows, columns } = planSharedChart(
      [
        { id: 1, startDate: '2026-01-01', endDate: '2026-01-29', length: 28 },
        { id: 2, startDate: '2026-01-29' },
      ],
      [],
    );
    expect(columns).toBe(35);
    expect(rows.map((r) => [r.dayCount, r.closed])).toEqual([
      [1, false],
      [28, true],
    ]);
  });
});
