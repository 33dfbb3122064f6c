import { describe, expect, it } from 'vitest';
import { cycleCounts, cycleFigures, windowSummary, type CycleFigures } from './follow-up';
import type { Cycle, Observation } from './records';

describe('cycleCounts', () => {
  it.each<[string, Cycle, ReturnType<typeof cycleCounts>]>([
    [
      'a finished cycle with a Peak Day',
      { startDate: '2025-01-01', endDate: '2025-01-30', length: 29, peakDay: '2025-01-14' },
      { length: 29, peakDayNumber: 14, postPeak: 15 },
    ],
    ['a finished cycle without a Peak Day', { startDate: '2025-03-01', endDate: '2025-03-29', length: 28 }, { length: 28 }],
    ['the running cycle: Peak Day # only', { startDate: '2025-01-30', peakDay: '2025-02-12' }, { peakDayNumber: 14 }],
    [
      'a Peak Day on the first day',
      { startDate: '2025-04-01', length: 30, peakDay: '2025-04-01' },
      { length: 30, peakDayNumber: 1, postPeak: 29 },
    ],
    [
      'a Peak Day across a month end',
      { startDate: '2025-02-20', length: 33, peakDay: '2025-03-05' },
      { length: 33, peakDayNumber: 14, postPeak: 19 },
    ],
    [
      'a length of 0 gives no post-peak length',
      { startDate: '2025-04-01', length: 0, peakDay: '2025-04-03' },
      { length: 0, peakDayNumber: 3 },
    ],
    [
      'a length that is not a number',
      { startDate: '2025-04-01', length: '28' as unknown as number, peakDay: '2025-04-03' },
      { peakDayNumber: 3 },
    ],
    ['a length that is not finite', { startDate: '2025-04-01', length: Infinity, peakDay: '2025-04-03' }, { peakDayNumber: 3 }],
    ['a Peak Day that is not a date', { startDate: '2025-04-01', length: 28, peakDay: 'soon' }, { length: 28 }],
    ['a start that is not text', { startDate: 7 as unknown as string, length: 28, peakDay: '2025-04-03' }, { length: 28 }],
  ])('%s', (_name, cycle, counts) => {
    expect(cycleCounts(cycle)).toEqual(counts);
  });
});

describe('cycleFigures', () => {
  const cycles: Cycle[] = [
    { id: 1, startDate: '2025-01-01', endDate: '2025-01-30', length: 29, peakDay: '2025-01-14' },
    { id: 2, startDate: '2025-01-30', endDate: '2025-03-01', length: 30 },
    { id: 3, startDate: '2025-03-01', peakDay: '2025-03-15' },
  ];
  const day = (date: string, cycleId: number | undefined, fields: Partial<Observation> = {}): Observation => ({ date, cycleId, ...fields });

  it('numbers cycles oldest first, marks the running one open and counts its figures', () => {
    const figures = cycleFigures(cycles, []);
    expect(figures.map((f) => [f.number, f.startDate, f.endDate, f.open, f.length, f.peakDayNumber, f.postPeak, f.peakDay])).toEqual([
      [1, '2025-01-01', '2025-01-30', false, 29, 14, 15, '2025-01-14'],
      [2, '2025-01-30', '2025-03-01', false, 30, undefined, undefined, ''],
      [3, '2025-03-01', '', true, undefined, 15, undefined, '2025-03-15'],
    ]);
  });

  it.each<[string, Observation[], number[]]>([
    ['no observations: no mucus days', [], [0, 0, 0]],
    [
      'every mucus stretch code counts; dry, damp, wet and shiny do not',
      ['6', '8', '10', '10DL', '10SL', '10WL', '0', '2', '2W', '4'].map((code, i) =>
        day(`2025-01-${String(i + 2).padStart(2, '0')}`, 1, { mucusStretch: code }),
      ),
      [6, 0, 0],
    ],
    [
      'bleeding, brown, characteristics or a peak mark alone are not mucus',
      [
        day('2025-01-02', 1, { bleeding: 'L', brown: true }),
        day('2025-01-03', 1, { mucusStretch: '0', mucusCharacteristics: ['K', 'L'] }),
        day('2025-01-04', 1, { isPeakDay: true }),
        day('2025-01-05', 1, { mucusStretch: '' }),
      ],
      [0, 0, 0],
    ],
    ['mucus on a bleeding day counts', [day('2025-02-02', 2, { bleeding: 'VL', mucusStretch: '8' })], [0, 1, 0]],
    [
      'a date recorded twice counts once',
      [day('2025-03-03', 3, { mucusStretch: '6' }), day('2025-03-03', 3, { mucusStretch: '10' })],
      [0, 0, 1],
    ],
    [
      'observations count in the cycle they name; none, unknown ones and undated ones count nowhere',
      [
        day('2025-01-05', 2, { mucusStretch: '6' }),
        day('2025-01-06', undefined, { mucusStretch: '6' }),
        day('2025-01-07', 9, { mucusStretch: '6' }),
        day('2025-13-40', 1, { mucusStretch: '6' }),
      ],
      [0, 1, 0],
    ],
    [
      'days left unrecorded simply do not count',
      [day('2025-01-03', 1, { mucusStretch: '6' }), day('2025-01-20', 1, { mucusStretch: '8' })],
      [2, 0, 0],
    ],
  ])('%s', (_name, observations, mucusDays) => {
    expect(cycleFigures(cycles, observations).map((f) => f.mucusDays)).toEqual(mucusDays);
  });

  it('a cycle without an id has no mucus days, even beside observations without a cycle', () => {
    const [figures] = cycleFigures([{ startDate: '2025-01-01' }], [day('2025-01-02', undefined, { mucusStretch: '6' })]);
    expect(figures?.mucusDays).toBe(0);
  });
});

describe('windowSummary', () => {
  const figure = (fields: Partial<CycleFigures>): CycleFigures => ({
    number: 0,
    startDate: '',
    endDate: '2025-01-01',
    peakDay: '',
    open: false,
    mucusDays: 0,
    ...fields,
  });

  it.each<[string, CycleFigures[], number, ReturnType<typeof windowSummary>]>([
    ['no cycles', [], 6, { window: 6, cycles: 0, spreads: {} }],
    [
      'a single finished cycle: fewer than two values everywhere',
      [figure({ length: 28, peakDayNumber: 14, postPeak: 14, mucusDays: 5 })],
      6,
      { window: 6, cycles: 1, spreads: {} },
    ],
    [
      'the open cycle is left out',
      [
        figure({ length: 28, mucusDays: 4 }),
        figure({ length: 30, mucusDays: 6 }),
        figure({ open: true, endDate: '', mucusDays: 20, peakDayNumber: 9 }),
      ],
      6,
      {
        window: 6,
        cycles: 2,
        spreads: { length: { count: 2, mean: 29, min: 28, max: 30 }, mucusDays: { count: 2, mean: 5, min: 4, max: 6 } },
      },
    ],
    [
      'a column held by only one cycle has no spread; the others do',
      [figure({ length: 27, peakDayNumber: 15, postPeak: 12 }), figure({ length: 31 }), figure({ length: 29 })],
      6,
      {
        window: 6,
        cycles: 3,
        spreads: { length: { count: 3, mean: 29, min: 27, max: 31 }, mucusDays: { count: 3, mean: 0, min: 0, max: 0 } },
      },
    ],
    [
      'only the latest cycles of the window count',
      [25, 40, 28, 29, 30].map((length) => figure({ length, postPeak: length - 14, mucusDays: length - 20 })),
      3,
      {
        window: 3,
        cycles: 3,
        spreads: {
          length: { count: 3, mean: 29, min: 28, max: 30 },
          postPeak: { count: 3, mean: 15, min: 14, max: 16 },
          mucusDays: { count: 3, mean: 9, min: 8, max: 10 },
        },
      },
    ],
    [
      'the mean is not rounded',
      [figure({ length: 28 }), figure({ length: 29 }), figure({ length: 29 })],
      12,
      {
        window: 12,
        cycles: 3,
        spreads: { length: { count: 3, mean: 86 / 3, min: 28, max: 29 }, mucusDays: { count: 3, mean: 0, min: 0, max: 0 } },
      },
    ],
  ])('%s', (_name, figures, window, summary) => {
    expect(windowSummary(figures, window)).toEqual(summary);
  });
});
