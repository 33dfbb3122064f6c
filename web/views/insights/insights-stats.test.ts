import { describe, expect, test } from 'vitest';
import type { Cycle } from '../../core/records';
import { averageLength, barGeometry, cycleLength, cycleLengths, latestPeakDay } from './insights-stats';

describe('cycle figures', () => {
  test.each([
    ['stored length wins', { startDate: '2025-01-01', endDate: '2025-01-29', length: 30 }, 30],
    ['counted from the end date', { startDate: '2025-01-01', endDate: '2025-01-29' }, 28],
    ['open cycle', { startDate: '2025-01-01' }, undefined],
    ['length that is not a number', { startDate: '2025-01-01', endDate: '2025-01-31', length: '28' as unknown as number }, 30],
    ['end that is not a date', { startDate: '2025-01-01', endDate: 'soon' }, undefined],
  ])('%s', (_name, cycle: Cycle, expected) => {
    expect(cycleLength(cycle)).toBe(expected);
  });

  test.each([
    [[28, 29], 29],
    [[27, 28, 28], 28],
    [[28, 28, 29, 29], 29],
    [[30], 30],
    [[], undefined],
  ])('average of %j is %j', (lengths, average) => {
    expect(averageLength(lengths)).toBe(average);
  });

  test('lengths keep start-date order and skip the open cycle; latest peak is the last one found', () => {
    const cycles: Cycle[] = [
      { startDate: '2025-01-01', endDate: '2025-01-29', length: 28, peakDay: '2025-01-14' },
      { startDate: '2025-01-29', endDate: '2025-02-28', length: 30, peakDay: '2025-02-12' },
      { startDate: '2025-02-28' },
    ];
    expect(cycleLengths(cycles)).toEqual([28, 30]);
    expect(latestPeakDay(cycles)).toBe('2025-02-12');
    expect(latestPeakDay([{ startDate: '2025-01-01', peakDay: '2025-01-12' }])).toBe('2025-01-12');
    expect(latestPeakDay([{ startDate: '2025-01-01' }])).toBeUndefined();
  });
});

describe('bar geometry', () => {
  test('one length: a 36-wide bar centred at 160 from 16 to the base line 158', () => {
    expect(barGeometry([28])).toEqual([{ length: 28, x: 142, y: 16, width: 36, height: 142, centre: 160 }]);
  });

  test('twenty lengths: 16-unit slots and 9.6-unit bars', () => {
    const bars = barGeometry(Array.from({ length: 20 }, (_, i) => 20 + i));
    expect(bars.every((b) => b.width === 9.6)).toBe(true);
    expect(bars[1]!.x).toBe(16 + (16 - 9.6) / 2);
    expect(bars[19]!.y).toBe(16);
    for (const bar of bars) expect(bar.y + bar.height).toBeCloseTo(158, 10);
  });

  test('three lengths keep their full decimal coordinates', () => {
    const [a, b] = barGeometry([20, 40, 30]);
    expect(a!.width).toBe(36);
    expect(a!.x).toBe((320 / 3 - 36) / 2);
    expect(a!.y).toBe(16 + (142 - 71));
    expect(b!.centre).toBe(320 / 3 + (320 / 3 - 36) / 2 + 18);
  });

  test('a zero length still gets a 1-unit bar on the base line; top is at least 1', () => {
    expect(barGeometry([0])).toEqual([{ length: 0, x: 142, y: 158, width: 36, height: 1, centre: 160 }]);
  });
});
