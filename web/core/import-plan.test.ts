import { describe, expect, test } from 'vitest';
import { contentKey, dateRuns, importWrites, planImport, type DayChoice } from './import-plan';
import { observationFingerprint } from './merge';
import { checkObservationRecord } from './record-check';
import type { Observation } from './records';

describe('record checks: a bad record is refused with its reason, the rest of the file still counts', () => {
  const good = { date: '2025-01-01' };
  test.each<[string, unknown, string]>([
    ['null', null, 'Observation at index 1 is not an object'],
    ['a string', '2025-01-01', 'Observation at index 1 is not an object'],
    ['an array', [], 'Observation at index 1 has invalid date: undefined'],
    ['no date', { bleeding: 'H' }, 'Observation at index 1 has invalid date: undefined'],
    ['a short date', { date: '2025-1-05' }, 'Observation at index 1 has invalid date: 2025-1-05'],
    ['a date that is no day', { date: '2025-02-30' }, 'Observation at index 1 has invalid date: 2025-02-30'],
    ['the zero date', { date: '0000-00-00' }, 'Observation at index 1 has invalid date: 0000-00-00'],
    ['a date as a number', { date: 20250105 }, 'Observation at index 1 has invalid date: 20250105'],
    ['a date as an array', { date: ['2025', '01'] }, 'Observation at index 1 has invalid date: 2025,01'],
    ['bleeding lower case', { date: '2025-01-02', bleeding: 'h' }, 'Observation at index 1 has invalid bleeding code: h'],
    ['stretch as a number', { date: '2025-01-02', mucusStretch: 10 }, 'Observation at index 1 has invalid mucus stretch code: 10'],
    [
      'characteristics as text',
      { date: '2025-01-02', mucusCharacteristics: 'KL' },
      'Observation at index 1 has invalid mucus characteristics',
    ],
    [
      'an unknown characteristic',
      { date: '2025-01-02', mucusCharacteristics: ['K', 'Q'] },
      'Observation at index 1 has invalid mucus characteristic: Q',
    ],
    [
      'a characteristic object',
      { date: '2025-01-02', mucusCharacteristics: [{ toString: 'x' }] },
      'Observation at index 1 has invalid mucus characteristic: [object Object]',
    ],
    ['a frequency', { date: '2025-01-02', frequency: 'x4' }, 'Observation at index 1 has invalid frequency: x4'],
    ['date before codes', { date: 'x', bleeding: 'Z' }, 'Observation at index 1 has invalid date: x'],
  ])('%s', (_name, record, message) => {
    const plan = planImport([good, record, { date: '2025-01-03' }], []);
    expect(plan.refused).toEqual([{ index: 1, message }]);
    expect(plan.added.map((o) => o.date)).toEqual(['2025-01-01', '2025-01-03']);
  });

  test('the shapes synced records take are accepted, blanks dropped, the time brought to fixed width', () => {
    const plan = planImport(
      [
        {
          id: 9,
          date: '2025-01-01',
          bleeding: '',
          mucusStretch: '',
          frequency: null,
          mucusCharacteristics: null,
          notes: null,
          cycleId: 4,
          updatedAt: '2025-01-01T10:00:00Z',
        },
        {
          date: '2025-01-02',
          mucusCharacteristics: ['C', 'K', 'L', 'P', 'G', 'B', 'Y'],
          mucusStretch: '10WL',
          frequency: 'AD',
          bleeding: 'VL',
          mood: 'fine',
        },
      ],
      [],
    );
    expect(plan.refused).toEqual([]);
    expect(plan.added[0]).toEqual({ date: '2025-01-01', updatedAt: '2025-01-01T10:00:00.000Z', cycleId: 4 });
    expect(plan.added[1]).toMatchObject({ mood: 'fine', mucusStretch: '10WL' });
  });
});

test.each<[string, Record<string, unknown>]>([
  ['blank codes', { date: '2025-01-01', bleeding: '', mucusStretch: '', frequency: '' }],
  [
    'null fields',
    {
      date: '2025-01-01',
      bleeding: null,
      frequency: null,
      mucusCharacteristics: null,
      notes: null,
      stampOverride: null,
      mucusStretch: '6',
    },
  ],
  [
    'a full record',
    {
      date: '2025-01-01',
      bleeding: 'VL',
      brown: true,
      mucusStretch: '10',
      mucusCharacteristics: ['K', 'L'],
      frequency: 'x2',
      isPeakDay: true,
      notes: ' n ',
      stampOverride: 'green',
    },
  ],
])('the content key of %s is the fingerprint of the checked record', (_name, raw) => {
  const checked = checkObservationRecord(raw);
  expect(checked.ok).toBe(true);
  if (checked.ok) expect(contentKey(raw as unknown as Observation)).toBe(observationFingerprint(checked.record));
});

describe('planning against the stored days', () => {
  const stored: Observation[] = [
    { id: 1, date: '2025-01-01', bleeding: 'H', notes: 'mine', stamp: 'red', cycleId: 7, updatedAt: '2025-01-05T00:00:00.000Z' },
    { id: 2, date: '2025-01-02', bleeding: 'M', mucusStretch: '' },
    { id: 3, date: '2025-01-03', mucusCharacteristics: ['K', 'L'] },
  ];

  test.each<[string, unknown[], { added: string[]; differing: string[]; same: number; refused: string[] }]>([
    [
      'an empty store takes everything as new, in date order',
      [{ date: '2025-02-02' }, { date: '2025-02-01' }],
      { added: ['2025-02-01', '2025-02-02'], differing: [], same: 0, refused: [] },
    ],
    [
      'the same content with other id, stamp, cycle and time is the same day',
      [{ id: 50, date: '2025-01-01', bleeding: 'H', notes: 'mine', stamp: 'green', cycleId: 1, updatedAt: '2020-01-01T00:00:00.000Z' }],
      { added: [], differing: [], same: 1, refused: [] },
    ],
    [
      'a blank code stored equals an absent one in the backup; order of characteristics does not count',
      [
        { date: '2025-01-02', bleeding: 'M' },
        { date: '2025-01-03', mucusCharacteristics: ['L', 'K'] },
      ],
      { added: [], differing: [], same: 2, refused: [] },
    ],
    [
      'other notes or codes differ',
      [
        { date: '2025-01-01', bleeding: 'H', notes: 'theirs' },
        { date: '2025-01-02', bleeding: 'L' },
      ],
      { added: [], differing: ['2025-01-01', '2025-01-02'], same: 0, refused: [] },
    ],
    [
      'a repeated date: the first counts, an equal repeat passes, another is refused',
      [
        { date: '2025-02-01', bleeding: 'H' },
        { date: '2025-02-01', bleeding: 'H' },
        { date: '2025-02-01', bleeding: 'L' },
      ],
      {
        added: ['2025-02-01'],
        differing: [],
        same: 0,
        refused: ['Observation at index 2 repeats the date 2025-02-01 with other content (the one at index 0 is used)'],
      },
    ],
    [
      'a refused record does not shadow a later good one of its date',
      [
        { date: '2025-02-01', bleeding: 'X' },
        { date: '2025-02-01', bleeding: 'H' },
      ],
      { added: ['2025-02-01'], differing: [], same: 0, refused: ['Observation at index 0 has invalid bleeding code: X'] },
    ],
  ])('%s', (_name, incoming, expected) => {
    const plan = planImport(incoming, _name.startsWith('an empty') ? [] : stored);
    expect({
      added: plan.added.map((o) => o.date),
      differing: plan.differing.map((d) => d.date),
      same: plan.same,
      refused: plan.refused.map((r) => r.message),
    }).toEqual(expected);
  });
});

describe('writes for her choices', () => {
  const stored: Observation[] = [
    { id: 1, date: '2025-01-01', bleeding: 'H', updatedAt: '2099-01-01T00:00:00.000Z' },
    { id: 2, date: '2025-01-02', bleeding: 'M', updatedAt: '2025-01-01T00:00:00.000Z' },
    { id: 3, date: '2025-01-03', bleeding: 'L' },
  ];
  const plan = planImport(
    [
      { id: 9, date: '2025-01-01', bleeding: 'L', cycleId: 5, updatedAt: '2024-01-01T00:00:00.000Z' },
      { id: 9, date: '2025-01-02', bleeding: 'L', notes: 'from the backup' },
      { date: '2025-01-03', bleeding: 'H' },
      { date: '2025-01-04', cycleId: 5 },
    ],
    stored,
  );
  const now = new Date('2025-06-01T12:00:00.000Z');

  test('taken days go in under the stored id, stamped later than both the stored record and now; the rest are kept', () => {
    const choices = new Map<string, DayChoice>([
      ['2025-01-01', 'backup'],
      ['2025-01-02', 'backup'],
      ['2025-01-03', 'mine'],
    ]);
    const writes = importWrites(plan, choices, now);
    expect(writes.replacements.map((r) => r.record)).toEqual([
      { id: 1, date: '2025-01-01', bleeding: 'L', updatedAt: '2099-01-01T00:00:00.001Z' },
      { id: 2, date: '2025-01-02', bleeding: 'L', notes: 'from the backup', updatedAt: '2025-06-01T12:00:00.000Z' },
    ]);
    expect(writes.kept).toBe(1);
    // A file's cycle ids name the other chart's cycles.
    expect(writes.additions).toEqual([{ date: '2025-01-04' }]);
  });

  test('without choices every differing day is kept', () => {
    expect(importWrites(plan, new Map(), now)).toMatchObject({ replacements: [], kept: 3 });
  });

  test.each([
    [undefined, '2025-06-01T12:00:00.000Z'],
    ['garbage', '2025-06-01T12:00:00.000Z'],
    ['2025-06-01T12:00:00.000Z', '2025-06-01T12:00:00.001Z'],
    ['2025-05-01T00:00:00.000Z', '2025-06-01T12:00:00.000Z'],
  ])('a day taken from the backup, stored %s, is stamped %s', (after, expected) => {
    const mine = { id: 7, date: '2025-01-02', notes: 'mine', ...(after === undefined ? {} : { updatedAt: after }) };
    const one = { ...plan, differing: [{ date: mine.date, mine, backup: { date: mine.date, notes: 'backup' } }] };
    expect(importWrites(one, new Map([[mine.date, 'backup']]), now).replacements[0]?.record.updatedAt).toBe(expected);
  });
});

test('runs of consecutive days', () => {
  expect(dateRuns([])).toEqual([]);
  expect(dateRuns(['2024-02-28', '2024-02-29', '2024-03-01', '2024-03-03', '2024-12-31', '2025-01-01'])).toEqual([
    ['2024-02-28', '2024-03-01'],
    ['2024-03-03', '2024-03-03'],
    ['2024-12-31', '2025-01-01'],
  ]);
});
