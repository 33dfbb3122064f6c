import { expect, test } from 'vitest';
import type { Observation } from '../../core/records';
import { dayInfoRows } from './day-rows';

test.each([
  [
    'a full mucus day in order',
    { date: '2025-01-10', bleeding: 'L', mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'x2', stamp: 'whiteBaby' },
    [
      ['Code', 'L 10KL x2'],
      ['Stamp', 'White stamp with baby'],
      ['Bleeding', 'L \u2014 Light'],
      ['Mucus', '10 \u2014 Stretchy (1"+)'],
      ['Characteristics', 'K (Clear), L (Lubricative)'],
      ['Frequency', 'x2 \u2014 Twice'],
    ],
  ],
  [
    'flags, notes and no stamp',
    {
      date: '2025-01-10',
      brown: true,
      isPeakDay: true,
      intercourse: true,
      notes: '<b>hi</b>',
      isCycleStart: true,
      stampOverride: 'yellow',
    },
    [
      ['Code', 'B'],
      ['Stamp', '\u2014'],
      ['Brown', 'Yes'],
      ['Peak Day', 'Yes'],
      ['Intercourse', 'Yes'],
      ['Notes', '<b>hi</b>'],
    ],
  ],
  [
    'unknown codes fall back to the code itself',
    { date: '2025-01-10', bleeding: 'XX', mucusStretch: '12', mucusCharacteristics: ['Q', 'K'], frequency: 'x9', stamp: 'purple' },
    [
      ['Code', 'XX 12QK x9'],
      ['Stamp', 'purple'],
      ['Bleeding', 'XX \u2014 XX'],
      ['Mucus', '12 \u2014 12'],
      ['Characteristics', 'Q (Q), K (Clear)'],
      ['Frequency', 'x9 \u2014 x9'],
    ],
  ],
  [
    'an empty day and a characteristics field that is not a list',
    { date: '2025-01-10', mucusCharacteristics: 'K', notes: '', brown: false } as unknown as Observation,
    [
      ['Code', '\u2014'],
      ['Stamp', '\u2014'],
    ],
  ],
])('%s', (_name, observation: Observation, rows) => {
  expect(dayInfoRows(observation)).toEqual(rows);
});
