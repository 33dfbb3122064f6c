import { describe, expect, test } from 'vitest';
import { defaultMonth, monthOf, shiftMonth, type YearMonth } from './calendar-month';

const SAMPLE: YearMonth = { year: 2025, month: 0 };

describe('default month', () => {
  test.each<[string, boolean, boolean, YearMonth]>([
    ['cycles exist: current month', true, false, { year: 2026, month: 6 }],
    ['cycles exist, sample dismissed: current month', true, true, { year: 2026, month: 6 }],
    ['no cycles, sample not dismissed: the sample month', false, false, SAMPLE],
    ['no cycles, sample dismissed: current month', false, true, { year: 2026, month: 6 }],
  ])('%s', (_name, hasCycles, dismissed, expected) => {
    expect(defaultMonth(hasCycles, dismissed, '2026-07-31', SAMPLE)).toEqual(expected);
  });
});

describe('month navigation', () => {
  test.each<[YearMonth, number, YearMonth]>([
    [{ year: 2025, month: 0 }, -1, { year: 2024, month: 11 }],
    [{ year: 2025, month: 11 }, 1, { year: 2026, month: 0 }],
    [{ year: 2025, month: 5 }, 1, { year: 2025, month: 6 }],
    [{ year: 2025, month: 5 }, -18, { year: 2023, month: 11 }],
  ])('%o moved by %i is %o', (from, delta, expected) => {
    expect(shiftMonth(from, delta)).toEqual(expected);
  });
});

test('month of a date', () => {
  expect(monthOf('2025-01-30')).toEqual({ year: 2025, month: 0 });
  expect(monthOf('2024-12-31')).toEqual({ year: 2024, month: 11 });
});
