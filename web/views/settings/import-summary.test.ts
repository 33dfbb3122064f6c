import { describe, expect, test } from 'vitest';
import { planImport } from '../../core/import-plan';
import { backupReminder } from './backup-reminder';
import { daySummary, outcomeText, planText, runLabels } from './import-summary';

describe('what the preview says', () => {
  test.each([
    [{ added: 0, replaced: 0, kept: 0, unchanged: 0, refused: 0 }, 'Added 0 days, replaced 0, kept 0 of yours, refused 0.'],
    [
      { added: 1, replaced: 2, kept: 3, unchanged: 1, refused: 4 },
      'Added 1 day, replaced 2, kept 3 of yours, refused 4. 1 day was already the same.',
    ],
    [
      { added: 3650, replaced: 0, kept: 0, unchanged: 7, refused: 0 },
      'Added 3650 days, replaced 0, kept 0 of yours, refused 0. 7 days were already the same.',
    ],
  ])('outcome %j', (outcome, text) => {
    expect(outcomeText(outcome)).toBe(text);
  });

  test('the plan in one line, refused records only when there are some', () => {
    const stored = [
      { id: 1, date: '2025-01-01', bleeding: 'H' },
      { id: 2, date: '2025-01-02' },
    ];
    expect(planText(planImport([{ date: '2025-01-01', bleeding: 'L' }, { date: '2025-01-02' }, { date: '2025-01-03' }], stored))).toBe(
      'This backup holds 3 days: 1 new, 1 different from yours, 1 already the same.',
    );
    expect(planText(planImport([{ date: '2025-02-30' }, { date: 'x' }], stored))).toBe(
      'This backup holds 0 days: 0 new, 0 different from yours, 0 already the same. 2 records are refused.',
    );
  });

  test('new days as runs, across a month and a leap day', () => {
    expect(runLabels(['2024-02-28', '2024-02-29', '2024-03-01', '2024-03-05'])).toEqual([
      'Feb 28, 2024 – Mar 1, 2024 (3 days)',
      'Mar 5, 2024',
    ]);
  });

  test.each([
    [{ date: '2025-01-01' }, '—'],
    [{ date: '2025-01-01', bleeding: 'L', brown: true, isPeakDay: false }, 'L B'],
    [
      { date: '2025-01-01', mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'AD', isPeakDay: true, intercourse: true },
      '10KL AD · Peak Day · intercourse',
    ],
    [
      { date: '2025-01-01', bleeding: '', isCycleStart: true, stampOverride: 'green', notes: `  ${'n'.repeat(80)} ` },
      `— · new cycle · stamp set to green · “${'n'.repeat(59)}…”`,
    ],
  ])('day summary %#', (o, text) => {
    expect(daySummary(o)).toBe(text);
  });
});

describe('backup reminder', () => {
  const now = new Date('2025-03-31T12:00:00.000Z');
  test.each<[string, string | undefined, boolean, string | undefined]>([
    ['no data, never backed up', undefined, false, undefined],
    ['never backed up', undefined, true, 'No backup has been exported on this device yet. Export one (JSON) and keep it somewhere safe.'],
    ['29 days ago', '2025-03-02T12:00:00.000Z', true, undefined],
    [
      '30 days ago',
      '2025-03-01T12:00:00.000Z',
      true,
      'Your last backup was exported 30 days ago. Export a new one to keep your recent days safe.',
    ],
    [
      'a stored text that is no time',
      'yesterday',
      true,
      'No backup has been exported on this device yet. Export one (JSON) and keep it somewhere safe.',
    ],
    [
      'a time ahead of the clock',
      '2026-01-01T00:00:00.000Z',
      true,
      'No backup has been exported on this device yet. Export one (JSON) and keep it somewhere safe.',
    ],
  ])('%s', (_name, last, hasData, text) => {
    expect(backupReminder(last, now, hasData)).toBe(text);
  });
});
