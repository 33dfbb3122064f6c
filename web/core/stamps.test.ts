import { describe, expect, it } from 'vitest';
import type { StampContext } from './stamps';
import type { Observation } from './records';
import { chooseStamp, isCountedStamp, isFertileStamp, STAMP_KINDS, stampClass, stampDisplayName, stampSymbol } from './stamps';

const day = (fields: Partial<Observation>): Observation => ({ date: '2025-03-10', ...fields });
const count = (n: 1 | 2 | 3): StampContext => ({ peakDay: '2025-03-01', postPeakCount: n });
const past: StampContext = { peakDay: '2025-03-01', pastPostPeakWindow: true };
const fertile: StampContext = { inFertileWindow: true };
const peak: StampContext = { peakDay: '2025-03-10' };

describe('chooseStamp', () => {
  it.each<[string, Partial<Observation>, StampContext | undefined, string]>([
    // 1. A marked Peak Day wins over everything.
    ['marked peak with bleeding M', { isPeakDay: true, bleeding: 'M' }, {}, 'whiteBabyP'],
    ['marked peak with yellow override', { isPeakDay: true, stampOverride: 'yellow' }, count(2), 'whiteBabyP'],
    ['marked peak without context', { isPeakDay: true }, undefined, 'whiteBabyP'],
    ['isPeakDay "true" text is not a mark', { isPeakDay: 'true' as unknown as boolean, mucusStretch: '10' }, {}, 'whiteBaby'],
    // 2. Count days: bleeding and brown do not matter.
    ['count 2 with bleeding L, no mucus', { bleeding: 'L' }, count(2), 'greenBaby2'],
    ['count 1 with brown', { brown: true }, count(1), 'greenBaby1'],
    ['count 3 with stretch 6', { mucusStretch: '6' }, count(3), 'whiteBaby3'],
    ['count 1 with yellow and stretch 10', { stampOverride: 'yellow', mucusStretch: '10' }, count(1), 'yellowBaby1'],
    ['count 3 with override yellowBaby', { stampOverride: 'yellowBaby' }, count(3), 'yellowBaby3'],
    ['count 2 with an unknown override', { stampOverride: 'purple', mucusStretch: '8' }, count(2), 'whiteBaby2'],
    ['count 1 with stretch 2W and K', { mucusStretch: '2W', mucusCharacteristics: ['K'] }, count(1), 'greenBaby1'],
    // 3. Override outside the count days.
    ['yellow override with bleeding VL', { stampOverride: 'yellow', bleeding: 'VL' }, {}, 'yellow'],
    ['yellow override with mucus in the fertile window', { stampOverride: 'yellow', mucusStretch: '10' }, fertile, 'yellow'],
    ['yellowBaby override', { stampOverride: 'yellowBaby' }, past, 'yellowBaby'],
    ['override outside the table is kept verbatim', { stampOverride: 'purple' }, {}, 'purple'],
    ['empty override is none', { stampOverride: '', bleeding: 'H' }, {}, 'red'],
    ['non-text override is none', { stampOverride: 1 as unknown as string, mucusStretch: '0' }, fertile, 'greenBaby'],
    ['override on the unmarked Peak Day', { stampOverride: 'yellow', mucusStretch: '10' }, peak, 'yellow'],
    // 4. Bleeding.
    ['bleeding H', { bleeding: 'H' }, {}, 'red'],
    ['bleeding VL in the fertile window', { bleeding: 'VL' }, fertile, 'red'],
    ['brown alone', { brown: true }, past, 'red'],
    ['stretch 0 with brown in the fertile window', { mucusStretch: '0', brown: true }, fertile, 'red'],
    ['bleeding with mucus', { bleeding: 'L', mucusStretch: '10' }, fertile, 'red'],
    ['unknown bleeding code is not red', { bleeding: 'X' }, fertile, 'green'],
    ['brown false is not red', { brown: false }, {}, 'green'],
    // 5. Mucus.
    ['stretch 8 past the window', { mucusStretch: '8' }, past, 'white'],
    ['stretch 8 in the fertile window', { mucusStretch: '8' }, fertile, 'whiteBaby'],
    ['stretch 8 with empty context', { mucusStretch: '8' }, {}, 'whiteBaby'],
    ['stretch 8 without context', { mucusStretch: '8' }, undefined, 'whiteBaby'],
    ['unmarked Peak Day with stretch 10', { mucusStretch: '10', mucusCharacteristics: ['K', 'L'] }, peak, 'whiteBaby'],
    // 6./7. Dry days.
    ['stretch 0 in the fertile window', { mucusStretch: '0' }, fertile, 'greenBaby'],
    ['stretch 0 outside the fertile window', { mucusStretch: '0' }, {}, 'green'],
    ['stretch 2W with K in the fertile window', { mucusStretch: '2W', mucusCharacteristics: ['K'] }, fertile, 'greenBaby'],
    ['no fields past the window', {}, past, 'green'],
    ['no fields without context', {}, undefined, 'green'],
    ['dry on the unmarked Peak Day', { mucusStretch: '0' }, peak, 'green'],
  ])('%s', (_name, fields, context, expected) => {
    expect(chooseStamp(day(fields), context)).toBe(expected);
  });

  it('without context gives only P, the override, red, whiteBaby or green', () => {
    const stretches = [undefined, '0', '2', '2W', '4', '6', '8', '10', '10DL'];
    const bleedings = [undefined, 'H', 'M', 'L', 'VL'];
    const seen = new Set<string>();
    for (const mucusStretch of stretches) {
      for (const bleeding of bleedings) {
        for (const brown of [undefined, true]) {
          for (const isPeakDay of [false, true]) {
            for (const stampOverride of [undefined, 'yellow']) {
              seen.add(chooseStamp(day({ mucusStretch, bleeding, brown, isPeakDay, stampOverride })));
            }
          }
        }
      }
    }
    expect([...seen].sort()).toEqual(['green', 'red', 'whiteBaby', 'whiteBabyP', 'yellow']);
  });
});

describe('stamp kinds', () => {
  // kind, symbol, class, fertile, counted
  const table: [string, string, string, boolean, boolean][] = [
    ['green', '', 'stamp-green', false, false],
    ['greenBaby', '🐣', 'stamp-greenBaby', true, false],
    ['greenBaby1', '1', 'stamp-greenBaby1', true, true],
    ['greenBaby2', '2', 'stamp-greenBaby2', true, true],
    ['greenBaby3', '3', 'stamp-greenBaby3', true, true],
    ['red', '', 'stamp-red', false, false],
    ['white', '', 'stamp-white', false, false],
    ['whiteBaby', '🐣', 'stamp-whiteBaby', true, false],
    ['whiteBabyP', 'P', 'stamp-whiteBabyP', true, true],
    ['whiteBaby1', '1', 'stamp-whiteBaby1', true, true],
    ['whiteBaby2', '2', 'stamp-whiteBaby2', true, true],
    ['whiteBaby3', '3', 'stamp-whiteBaby3', true, true],
    ['yellow', '', 'stamp-yellow', false, false],
    ['yellowBaby', '🐣', 'stamp-yellowBaby', true, false],
    ['yellowBaby1', '1', 'stamp-yellowBaby1', true, true],
    ['yellowBaby2', '2', 'stamp-yellowBaby2', true, true],
    ['yellowBaby3', '3', 'stamp-yellowBaby3', true, true],
  ];

  it('are exactly the seventeen identifiers', () => {
    expect(STAMP_KINDS).toEqual(table.map((r) => r[0]));
  });

  it.each(table)('%s: symbol %j, class %s, fertile %s, counted %s', (kind, symbol, cls, fertileKind, counted) => {
    expect(stampSymbol(kind)).toBe(symbol);
    expect(stampClass(kind)).toBe(cls);
    expect(isFertileStamp(kind)).toBe(fertileKind);
    expect(isCountedStamp(kind)).toBe(counted);
  });

  it('have one readable name each, in sentence case, with no identifier in it', () => {
    const names = STAMP_KINDS.map((kind) => stampDisplayName(kind));
    expect(new Set(names).size).toBe(STAMP_KINDS.length);
    for (const [i, kind] of STAMP_KINDS.entries()) {
      const name = names[i]!;
      expect(name, kind).toMatch(/^(Green|Red|White|Yellow) stamp/);
      expect(name, kind).not.toMatch(/[a-z][A-Z]|[A-Za-z]\d/);
      expect(name.toLowerCase().startsWith(kind.replace(/Baby.*/, '')), kind).toBe(true);
      expect(name.includes(' with baby'), kind).toBe(isFertileStamp(kind));
      expect(name.includes('Peak'), kind).toBe(isCountedStamp(kind));
      const day = /, (?:Peak Day|([123])(?:st|nd|rd) day after Peak)$/.exec(name);
      expect(day ? (day[1] ?? 'P') : '', kind).toBe(isCountedStamp(kind) ? stampSymbol(kind) : '');
    }
  });

  it('uses U+1F423 for the chick', () => {
    expect(stampSymbol('greenBaby')).toBe('\u{1F423}');
  });

  it.each<[unknown, string, boolean]>([
    ['purple', 'stamp-green', false],
    ['whiteish', 'stamp-white', false],
    ['yellowish', 'stamp-green', false],
    ['babyBlue', 'stamp-green', true],
    ['greenBaby4', 'stamp-green', true],
    ['whiteBabyQ', 'stamp-white', true],
    ['a b', 'stamp-green', false],
    ['', 'stamp-green', false],
    [undefined, 'stamp-green', false],
    ['toString', 'stamp-green', false],
  ])('identifier %j outside the table: class %s, fertile %s, no symbol', (kind, cls, fertileKind) => {
    expect(stampClass(kind as string)).toBe(cls);
    expect(isFertileStamp(kind as string)).toBe(fertileKind);
    expect(stampSymbol(kind as string)).toBe('');
    expect(stampDisplayName(kind)).toBeUndefined();
  });
});
