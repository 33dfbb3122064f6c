import { describe, expect, test } from 'vitest';
import { setMessages } from '../../core/i18n';
import english from '../../core/messages/en';
import spanish from '../../core/messages/es';
import type { Observation } from '../../core/records';
import {
  buildRecord,
  canSave,
  effectiveValues,
  initialState,
  isChanged,
  neighbourDates,
  parseSheetDraft,
  previewCode,
  previewDateLabel,
  previewRecord,
  sameStoredDay,
  toggleMulti,
  toggleSingle,
  type SheetState,
} from './sheet-state';

const day = (changes: Partial<SheetState> = {}): SheetState => ({ ...initialState('2025-01-10'), ...changes });
const mucusDay = (changes: Partial<SheetState> = {}): SheetState =>
  day({ mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'x2', isPeakDay: true, isBIP: true, ...changes });

/** Content fields of a record, without undefined keys, for comparing. */
const content = (o: Observation): Record<string, unknown> => Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined));

describe('form state from an observation', () => {
  test('create mode has the defaults', () => {
    expect(initialState('2025-02-01')).toEqual({
      date: '2025-02-01',
      brown: false,
      mucusCharacteristics: [],
      isPeakDay: false,
      isCycleStart: false,
      isBIP: false,
      intercourse: false,
      notes: '',
    });
  });

  test.each([
    ['yellow', true],
    ['yellowBaby', true],
    ['weird', false],
    [undefined, false],
  ])('override %s sets the yellow switch to %s', (stampOverride, on) => {
    expect(initialState('2025-01-01', { date: '2025-01-01', stampOverride }).isBIP).toBe(on);
  });

  test('edit mode copies the list and reads absent flags as off', () => {
    const chars = ['L', 'K'];
    const state = initialState('2025-01-09', { date: '2025-01-01', mucusStretch: '10', mucusCharacteristics: chars, notes: 'n' });
    expect(state.date).toBe('2025-01-01');
    expect(state.mucusCharacteristics).toEqual(['L', 'K']);
    expect(state.mucusCharacteristics).not.toBe(chars);
    expect([state.brown, state.isPeakDay, state.isCycleStart, state.intercourse]).toEqual([false, false, false, false]);
    expect(state.notes).toBe('n');
  });

  test('odd stored values do not break the form and are kept where readable', () => {
    const odd = { date: '2025-01-01', bleeding: 'X', mucusCharacteristics: 'K', notes: 5, brown: 'yes' } as unknown as Observation;
    const state = initialState('2025-01-01', odd);
    expect(state).toMatchObject({ bleeding: 'X', mucusCharacteristics: ['K'], notes: '5', brown: false });
    expect(previewCode(state)).toBe('X');
  });
});

describe('effective values on flow days', () => {
  test.each([
    ['H', true],
    ['M', true],
    ['L', false],
    ['VL', false],
    [undefined, false],
  ])('bleeding %s hides the mucus fields: %s', (bleeding, hidden) => {
    const eff = effectiveValues(mucusDay({ bleeding }));
    if (hidden) expect(eff).toEqual({ isPeakDay: false });
    else
      expect(eff).toEqual({
        mucusStretch: '10',
        mucusCharacteristics: ['K', 'L'],
        frequency: 'x2',
        isPeakDay: true,
        stampOverride: 'yellow',
      });
  });

  test('choosing M then L brings the hidden choices back (code L 10KL x2)', () => {
    const state = mucusDay({ isBIP: false });
    state.bleeding = toggleSingle(state.bleeding, 'M');
    expect(previewCode(state)).toBe('M');
    state.bleeding = toggleSingle(state.bleeding, 'L');
    expect(previewCode(state)).toBe('L 10KL x2');
  });

  test('characteristics outlive a change to a dry stretch', () => {
    const state = day({ mucusStretch: '10', mucusCharacteristics: ['K'] });
    state.mucusStretch = toggleSingle(state.mucusStretch, '2');
    expect(previewCode(state)).toBe('2K');
    expect(buildRecord(state).mucusCharacteristics).toEqual(['K']);
  });
});

describe('choices', () => {
  test.each([
    [undefined, 'H', 'H'],
    ['H', 'H', undefined],
    ['H', 'L', 'L'],
  ])('single choice from %s tapping %s gives %s', (from, tap, to) => {
    expect(toggleSingle(from, tap)).toBe(to);
  });

  test('multiple choice keeps the picking order', () => {
    let list: string[] = [];
    list = toggleMulti(list, 'K');
    list = toggleMulti(list, 'C');
    expect(previewCode(day({ mucusStretch: '10', mucusCharacteristics: list }))).toBe('10KC');
    list = toggleMulti(list, 'K');
    expect(previewCode(day({ mucusStretch: '10', mucusCharacteristics: list }))).toBe('10C');
  });
});

describe('record on Save', () => {
  test('a flow day stores only the bleeding and the untouched fields', () => {
    const state = mucusDay({ bleeding: 'M', brown: true, intercourse: true, notes: 'cramps', isCycleStart: true });
    expect(content(buildRecord(state))).toEqual({
      date: '2025-01-10',
      bleeding: 'M',
      brown: true,
      isPeakDay: false,
      isCycleStart: true,
      intercourse: true,
      notes: 'cramps',
      stamp: 'red',
    });
  });

  test('every content field is carried, cleared ones as undefined keys', () => {
    const stored: Observation = {
      id: 7,
      cycleId: 3,
      date: '2025-01-10',
      bleeding: 'L',
      brown: true,
      mucusStretch: '6',
      mucusCharacteristics: ['C'],
      frequency: 'x1',
      isCycleStart: true,
      stampOverride: 'yellowBaby',
      notes: 'old',
      updatedAt: 'x',
    };
    const record = buildRecord(initialState('2025-01-10'), stored);
    for (const key of [
      'bleeding',
      'brown',
      'mucusStretch',
      'mucusCharacteristics',
      'frequency',
      'isCycleStart',
      'stampOverride',
      'notes',
    ]) {
      expect(Object.prototype.hasOwnProperty.call(record, key), key).toBe(true);
      expect(record[key as keyof Observation], key).toBeUndefined();
    }
    expect(record).toMatchObject({ id: 7, cycleId: 3, isPeakDay: false, intercourse: false, stamp: 'green' });
  });

  test('an override of yellowBaby is stored back as yellow', () => {
    const stored: Observation = { date: '2025-01-10', mucusStretch: '0', stampOverride: 'yellowBaby' };
    expect(buildRecord(initialState(stored.date, stored), stored)).toMatchObject({ stampOverride: 'yellow', stamp: 'yellow' });
  });

  test.each([
    ['marked peak', { mucusStretch: '10', isPeakDay: true }, 'whiteBabyP'],
    ['mucus', { mucusStretch: '8' }, 'whiteBaby'],
    ['bleeding', { bleeding: 'VL' }, 'red'],
    ['brown', { brown: true }, 'red'],
    ['yellow switch', { mucusStretch: '0', isBIP: true }, 'yellow'],
    ['dry', { mucusStretch: '0' }, 'green'],
    ['peak hidden by flow', { bleeding: 'H', mucusStretch: '10', isPeakDay: true }, 'red'],
  ] as const)('stamp without context: %s', (_name, changes, stamp) => {
    expect(buildRecord(day(changes)).stamp).toBe(stamp);
  });

  test('the preview uses the loaded context; Save does not', () => {
    const state = day({ mucusStretch: '0', intercourse: true });
    expect(previewRecord(state, { inFertileWindow: true })).toMatchObject({ stamp: 'greenBaby', intercourse: true, mucusStretch: '0' });
    expect(previewRecord(state, { peakDay: '2025-01-08', postPeakCount: 2 }).stamp).toBe('greenBaby2');
    expect(buildRecord(state).stamp).toBe('green');
  });

  test.each([
    ['2025-01-10', true],
    ['', false],
    ['2025-02-30', false],
    ['garbage', false],
  ])('date %j can be saved: %s', (date, ok) => {
    expect(canSave(day({ date }))).toBe(ok);
  });
});

describe('neighbours and labels', () => {
  const dates = ['2025-01-01', '2025-01-05', '2025-02-01'];
  test.each([
    ['2025-01-01', { prev: undefined, next: '2025-01-05' }],
    ['2025-01-05', { prev: '2025-01-01', next: '2025-02-01' }],
    ['2025-02-01', { prev: '2025-01-05', next: undefined }],
    ['2025-01-03', {}],
  ])('around %s', (date, expected) => {
    expect(neighbourDates(dates, date)).toEqual(expected);
  });

  test.each([
    ['en', '2025-01-05', '1/5'],
    ['en', '2025-12-31', '12/31'],
    ['en', '', ''],
    ['es', '2025-01-05', '5/1'],
    ['es', '0000-02-29', '29/2'],
  ] as const)('in %s, the preview date of %j is %j', (lang, date, label) => {
    setMessages(lang, lang === 'es' ? spanish : english);
    try {
      expect(previewDateLabel(date)).toBe(label);
    } finally {
      setMessages('en', english);
    }
  });
});

describe('a draft handed back by the host', () => {
  const full = mucusDay({ bleeding: 'L', brown: true, isCycleStart: true, intercourse: true, notes: 'line 1\nline 2' });
  const asSent = (value: unknown): unknown => JSON.parse(JSON.stringify(value));

  test.each([
    ['a new day', { editing: false, state: full }],
    ['an edit', { editing: true, state: day({ mucusStretch: '0' }) }],
    ['a new day whose date is being typed', { editing: false, state: day({ date: '' }) }],
    ['odd imported codes', { editing: true, state: day({ mucusStretch: '12', mucusCharacteristics: ['Q'] }) }],
  ])('%s comes back as it was sent', (_name, draft) => {
    expect(parseSheetDraft(asSent(draft))).toEqual(draft);
  });

  test('unknown fields are dropped', () => {
    expect(parseSheetDraft({ editing: false, state: { ...day(), extra: 1 }, more: 2 })).toEqual({ editing: false, state: day() });
  });

  const broken = (changes: Record<string, unknown>): unknown => ({ editing: false, state: { ...day(), ...changes } });
  test.each([
    ['nothing', undefined],
    ['null', null],
    ['text', '{"editing":false}'],
    ['a list', [false, day()]],
    ['no state', { editing: false }],
    ['editing not a flag', { editing: 'no', state: day() }],
    ['state not a record', { editing: false, state: 'day' }],
    ['no date', broken({ date: undefined })],
    ['a date that is no text', broken({ date: 20250110 })],
    ['an edit of an impossible date', { editing: true, state: day({ date: '2025-02-30' }) }],
    ['notes that are no text', broken({ notes: 5 })],
    ['missing notes', broken({ notes: undefined })],
    ['a flag as text', broken({ isPeakDay: 'true' })],
    ['a missing flag', broken({ brown: undefined })],
    ['a code that is no text', broken({ bleeding: 1 })],
    ['an empty code', broken({ frequency: '' })],
    ['an overlong code', broken({ mucusStretch: 'x'.repeat(17) })],
    ['characteristics not a list', broken({ mucusCharacteristics: 'K' })],
    ['a characteristic that is no text', broken({ mucusCharacteristics: ['K', null] })],
    ['repeated characteristics', broken({ mucusCharacteristics: ['K', 'K'] })],
  ])('%s is ignored', (_name, value) => {
    expect(parseSheetDraft(value)).toBeUndefined();
  });
});

describe('what the sheet shows against what is stored', () => {
  const stored: Observation = {
    id: 4,
    date: '2025-01-10',
    mucusStretch: '10',
    mucusCharacteristics: ['K'],
    notes: 'n',
    updatedAt: '2025-01-10T09:00:00.000Z',
  };
  test.each<[string, Observation | undefined, Observation | undefined, boolean]>([
    ['no record either side', undefined, undefined, true],
    ['a record appeared', undefined, stored, false],
    ['the record went', stored, undefined, false],
    ['only the derived stamp and cycle differ', stored, { ...stored, stamp: 'whiteBaby', cycleId: 9 }, true],
    ['a later save of the same content', stored, { ...stored, updatedAt: '2025-01-11T09:00:00.000Z' }, false],
    ['the notes differ', stored, { ...stored, notes: 'm' }, false],
    ['the characteristics differ', stored, { ...stored, mucusCharacteristics: ['K', 'L'] }, false],
    ['an absent field and an undefined one', { ...stored, bleeding: undefined }, stored, true],
  ])('%s: same day %s', (_name, a, b, same) => {
    expect(sameStoredDay(a, b)).toBe(same);
    expect(sameStoredDay(b, a)).toBe(same);
  });

  test.each<[string, SheetState, Observation | undefined, boolean]>([
    ['a blank new day', day(), undefined, false],
    ['a blank new day on another date', day({ date: '2025-03-01' }), undefined, false],
    ['a new day with a note', day({ notes: 'x' }), undefined, true],
    ['a choice made and taken back', day({ bleeding: undefined }), undefined, false],
    ['an untouched edit', initialState('2025-01-10', stored), stored, false],
    ['an edit with a switch turned on', { ...initialState('2025-01-10', stored), intercourse: true }, stored, true],
    ['a characteristic added', { ...initialState('2025-01-10', stored), mucusCharacteristics: ['K', 'C'] }, stored, true],
  ])('%s: changed %s', (_name, state, editing, changed) => {
    expect(isChanged(state, editing)).toBe(changed);
  });
});
