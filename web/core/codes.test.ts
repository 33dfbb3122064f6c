import { describe, expect, it } from 'vitest';
import {
  bleedingLabels,
  characteristicLabels,
  codeText,
  dryStretchCodes,
  mucusStretchCodes,
  nonMucusCodes,
  frequencyLabels,
  hasMucus,
  isBleedingCode,
  isFlowCode,
  isHeavyFlowCode,
  isMucus,
  isNonMucusDay,
  isPeakType,
  labelOf,
  mucusLabels,
} from './codes';
import type { Observation } from './records';

describe('code tables', () => {
  it('list codes and labels in the entry order', () => {
    expect(Object.entries(bleedingLabels)).toEqual([
      ['H', 'Heavy'],
      ['M', 'Moderate'],
      ['L', 'Light'],
      ['VL', 'Very Light'],
    ]);
    // Integer-like keys ("0", "2", ...) would be reordered by an object, so check the list explicitly.
    expect([...dryStretchCodes, ...mucusStretchCodes]).toEqual(['0', '2', '2W', '4', '6', '8', '10', '10DL', '10SL', '10WL']);
    expect(Object.keys(mucusLabels).sort()).toEqual([...dryStretchCodes, ...mucusStretchCodes].sort());
    expect(mucusLabels).toMatchObject({
      '0': 'Dry',
      '2': 'Damp',
      '2W': 'Wet',
      '4': 'Shiny',
      '10DL': 'Damp / Lubricative',
      '10SL': 'Shiny / Lubricative',
      '10WL': 'Wet / Lubricative',
    });
    expect([...nonMucusCodes]).toEqual(dryStretchCodes);
    expect(mucusLabels['6']).toBe('Sticky (\u00BC")');
    expect(mucusLabels['8']).toBe('Tacky (\u00BD")');
    expect(mucusLabels['10']).toBe('Stretchy (1"+)');
    expect(Object.entries(characteristicLabels)).toEqual([
      ['C', 'Cloudy'],
      ['K', 'Clear'],
      ['L', 'Lubricative'],
      ['P', 'Pasty'],
      ['G', 'Gummy'],
      ['B', 'Brown'],
      ['Y', 'Yellow'],
    ]);
    expect(Object.entries(frequencyLabels)).toEqual([
      ['x1', 'Once'],
      ['x2', 'Twice'],
      ['x3', 'Three+'],
      ['AD', 'All Day'],
    ]);
  });

  it('gives no label for a code outside its table', () => {
    expect(labelOf(bleedingLabels, 'XL')).toBeUndefined();
    expect(labelOf(mucusLabels, 'toString')).toBeUndefined();
    expect(labelOf(frequencyLabels, undefined)).toBeUndefined();
    expect(labelOf(mucusLabels, '2W')).toBe('Wet');
  });
});

describe('bleeding classes', () => {
  // code, bleeding (red), flow (can begin a cycle), heavy flow (bleeding only)
  it.each<[unknown, boolean, boolean, boolean]>([
    ['H', true, true, true],
    ['M', true, true, true],
    ['L', true, true, false],
    ['VL', true, false, false],
    ['B', false, false, false],
    ['', false, false, false],
    [undefined, false, false, false],
    [['H'], false, false, false],
  ])('%j', (code, bleeding, flow, heavy) => {
    expect([isBleedingCode(code), isFlowCode(code), isHeavyFlowCode(code)]).toEqual([bleeding, flow, heavy]);
  });
});

describe('codeText', () => {
  const u = undefined;
  it.each([
    [[u, '10', ['K', 'L'], 'x2', u], '10KL x2'],
    [[u, '8', ['C', 'G'], 'x1', u], '8CG x1'],
    [['VL', u, u, u, true], 'VL B'],
    [['L', '10', ['K', 'L'], 'x2', true], 'L B 10KL x2'],
    [[u, u, u, u, u], '\u2014'],
    [[u, u, u, u, true], 'B'],
    [[u, u, u, u, false], '\u2014'],
    [[u, '0', ['K'], 'x1', u], '0 x1'],
    [[u, u, ['K', 'L'], 'x1', u], 'x1'],
    [['H', u, ['C'], u, u], 'H'],
    [[u, '6', [], u, u], '6'],
    [['', '', [], '', u], '\u2014'],
    [[u, '10', ['L', 'K'], u, u], '10LK'],
  ] as const)('%j gives %s', (args, text) => {
    const [b, s, c, f, br] = args;
    expect(codeText(b, s, c as readonly string[] | undefined, f, br)).toBe(text);
  });

  it('ignores characteristics that are not a list of codes', () => {
    expect(codeText(undefined, '10', 'KL' as unknown as string[], 'x1')).toBe('10 x1');
    expect(codeText(undefined, '10', ['K', 7, null] as unknown as string[])).toBe('10K');
    expect(codeText(3 as unknown as string, undefined, undefined, undefined, 'yes' as unknown as boolean)).toBe('\u2014');
  });
});

describe('mucus and peak predicates', () => {
  it.each([
    [undefined, false],
    ['', false],
    ['0', false],
    ['2', false],
    ['2W', false],
    ['4', false],
    ['6', true],
    ['8', true],
    ['10', true],
    ['10DL', true],
    ['10SL', true],
    ['10WL', true],
    ['12', true],
    ['x', true],
    [10, false],
  ])('isMucus(%j) is %s', (stretch, mucus) => {
    expect(isMucus(stretch as string | undefined)).toBe(mucus);
    expect(hasMucus({ date: '2025-01-01', mucusStretch: stretch as string | undefined })).toBe(mucus);
  });

  it.each<[string, Partial<Observation>, boolean]>([
    ['no fields', {}, true],
    ['only brown', { brown: true }, false],
    ['brown false', { brown: false }, true],
    ['bleeding VL', { bleeding: 'VL' }, false],
    ['empty bleeding', { bleeding: '' }, true],
    ['stretch 4 with K', { mucusStretch: '4', mucusCharacteristics: ['K'] }, true],
    ['stretch 6', { mucusStretch: '6' }, false],
    ['empty stretch', { mucusStretch: '' }, true],
  ])('isNonMucusDay: %s is %s', (_name, fields, expected) => {
    expect(isNonMucusDay({ date: '2025-01-01', ...fields })).toBe(expected);
  });

  it.each<[string | undefined, string[] | undefined, boolean]>([
    [undefined, ['K', 'L'], false],
    ['', ['K'], false],
    ['0', ['K'], true],
    ['2W', ['L'], true],
    ['8', ['C'], false],
    ['8', ['C', 'L'], true],
    ['6', ['K'], true],
    ['6', undefined, false],
    ['10', undefined, true],
    ['10', [], true],
    ['10DL', undefined, true],
    ['10SL', undefined, true],
    ['10WL', undefined, true],
    ['4', ['P', 'G', 'B', 'Y'], false],
    ['W10', ['K'], false],
    ['x', ['K'], false],
  ])('isPeakType(%j, %j) is %s', (stretch, chars, expected) => {
    expect(isPeakType(stretch, chars)).toBe(expected);
  });

  it('reads characteristics that are not a list as none', () => {
    expect(isPeakType('6', 'K' as unknown as string[])).toBe(false);
    expect(isPeakType('6', null as unknown as string[])).toBe(false);
  });
});
