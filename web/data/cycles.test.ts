import { beforeEach, describe, expect, it } from 'vitest';
import { addDays, daysBetween, isValidLocalDate } from '../core/dates';
import { evaluateInMemory, type StoredObservation } from '../core/engine';
import type { Cycle, Observation } from '../core/records';
import { prng, randomHistory, reference } from '../core/reference-model';
import { chooseStamp, type StampContext } from '../core/stamps';
import { CycleService } from './cycles';
import { db } from './db';

const BASE = '2025-03-01'; // day 1; the days cross a daylight-saving change in most zones
const D = (n: number): string => addDays(BASE, n - 1);
const N = (date: string): number => daysBetween(BASE, date) + 1;

const dry: Partial<Observation> = { mucusStretch: '0' };
const bleed = (code: string): Partial<Observation> => ({ bleeding: code });

/** Days given by number; a range "a-b" repeats the fields; a single day overrides a range. */
function days(layout: Record<string, Partial<Observation>>): Observation[] {
  const out = new Map<string, Observation>();
  const entries = Object.entries(layout).sort(([a], [b]) => Number(b.includes('-')) - Number(a.includes('-')));
  for (const [key, fields] of entries) {
    const [a, b] = key.split('-').map(Number) as [number, number | undefined];
    for (let n = a; n <= (b ?? a); n++) out.set(D(n), { date: D(n), ...fields });
  }
  return [...out.values()].sort((x, y) => (x.date < y.date ? -1 : 1));
}

async function reset(observations: Observation[] = [], cycles: Cycle[] = []): Promise<void> {
  await db.transaction('rw', db.observations, db.cycles, async () => {
    await db.observations.clear();
    await db.cycles.clear();
    if (observations.length) await db.observations.bulkAdd(observations);
    if (cycles.length) await db.cycles.bulkAdd(cycles);
  });
}

async function chart(layout: Record<string, Partial<Observation>>): Promise<void> {
  await reset(days(layout));
  await CycleService.evaluateCycles();
}

/** Cycles as day numbers. */
async function cycleDays(): Promise<{ start: number; end?: number; length?: number; peak?: number }[]> {
  return (await CycleService.getAll()).map((c) => {
    const row: { start: number; end?: number; length?: number; peak?: number } = { start: N(c.startDate) };
    if (c.endDate !== undefined) row.end = N(c.endDate);
    if (c.length !== undefined) row.length = c.length;
    if (c.peakDay !== undefined) row.peak = N(c.peakDay);
    return row;
  });
}

async function stampsByDay(): Promise<Record<number, string | undefined>> {
  const out: Record<number, string | undefined> = {};
  for (const o of await db.observations.orderBy('date').toArray()) out[N(o.date)] = o.stamp;
  return out;
}

const sameKeys = (a: object, keys: string[]) => expect(Object.keys(a).sort()).toEqual([...keys].sort());

/**
 * The stored-state invariants after an evaluation, plus: every stored result
 * equals the reference computation, and the single-day context gives the
 * stored stamp.
 */
async function checkInvariants(): Promise<void> {
  const observations = await db.observations.toArray();
  const cycles = await CycleService.getAll();
  const dated = observations.filter((o) => isValidLocalDate(o.date)).sort((a, b) => (a.date < b.date ? -1 : 1));
  expect(new Set(dated.map((o) => o.date)).size).toBe(dated.length);
  if (!dated.length) return;

  expect(cycles[0]!.startDate).toBe(dated[0]!.date);
  cycles.forEach((c, i) => {
    const next = cycles[i + 1];
    if (next) {
      expect(c.endDate).toBe(next.startDate);
      expect(c.length).toBe(daysBetween(c.startDate, next.startDate));
      expect(c.length).toBeGreaterThan(0);
    } else {
      sameKeys(
        c,
        Object.keys(c).filter((k) => k !== 'endDate' && k !== 'length'),
      );
      expect('endDate' in c || 'length' in c).toBe(false);
    }
  });
  const byId = new Map(cycles.map((c) => [c.id!, c]));
  for (const o of dated) {
    const c = byId.get(o.cycleId!);
    expect(c, `cycle of ${o.date}`).toBeDefined();
    expect(c!.startDate <= o.date && (c!.endDate === undefined || o.date < c!.endDate)).toBe(true);
  }
  for (const o of observations) {
    const context = await CycleService.getStampContext(o.date);
    expect(o.stamp, `stamp of ${String(o.date)}`).toBe(chooseStamp(o, context));
    if (!isValidLocalDate(o.date)) expect('cycleId' in o).toBe(false);
  }

  const ref = reference(observations);
  expect(cycles.map(({ startDate, endDate, length, peakDay }) => ({ startDate, endDate, length, peakDay }))).toEqual(
    ref.cycles.map(({ startDate, endDate, length, peakDay }) => ({ startDate, endDate, length, peakDay })),
  );
  for (const o of dated) {
    const r = ref.days.get(o.date)!;
    expect(o.cycleId).toBe(cycles[r.cycle]!.id);
    expect(o.stamp, `reference stamp of ${o.date}`).toBe(r.stamp);
  }
}

beforeEach(() => reset());

describe('cycle boundaries', () => {
  it.each<[string, Record<string, Partial<Observation>>, { start: number; end?: number; length?: number }[]]>([
    [
      'a flow day after a long dry run starts the next cycle; VL does not',
      { '1': bleed('H'), '2-3': bleed('M'), '4': bleed('L'), '5': bleed('VL'), '6-28': dry, '29': bleed('H') },
      [{ start: 1, end: 29, length: 28 }, { start: 29 }],
    ],
    [
      'spotting before the flow stays in the previous cycle',
      { '1': bleed('H'), '2': bleed('M'), '3': bleed('L'), '4-23': dry, '24-25': bleed('VL'), '26': bleed('M') },
      [{ start: 1, end: 26, length: 25 }, { start: 26 }],
    ],
    [
      'brown spotting does not start a cycle either',
      { '1': bleed('H'), '2-20': dry, '21-22': { brown: true }, '23': bleed('L') },
      [{ start: 1, end: 23, length: 22 }, { start: 23 }],
    ],
    [
      'a first dry day makes a one-day cycle before the flow',
      { '1': dry, '2': bleed('H') },
      [{ start: 1, end: 2, length: 1 }, { start: 2 }],
    ],
    [
      'flow 19 days after the last flow, nothing between',
      { '1': bleed('H'), '20': bleed('H') },
      [{ start: 1, end: 20, length: 19 }, { start: 20 }],
    ],
    ['flow exactly 14 days after the last flow', { '1': bleed('H'), '15': bleed('M') }, [{ start: 1, end: 15, length: 14 }, { start: 15 }]],
    ['flow 13 days after the last flow', { '1': bleed('H'), '14': bleed('M') }, [{ start: 1 }]],
    ['flow 9 days after the last flow', { '1': bleed('H'), '10': bleed('H') }, [{ start: 1 }]],
    ['two dry days before flow', { '1': bleed('H'), '2-3': dry, '4': bleed('L') }, [{ start: 1 }]],
    ['three dry days before flow', { '1': bleed('H'), '2-4': dry, '5': bleed('L') }, [{ start: 1, end: 5, length: 4 }, { start: 5 }]],
    [
      'VL days count as dry days',
      { '1': bleed('H'), '2-4': bleed('VL'), '5': bleed('L') },
      [{ start: 1, end: 5, length: 4 }, { start: 5 }],
    ],
    [
      'a mid-cycle flow after dry days starts a cycle whatever the day',
      { '1': bleed('H'), '2-6': dry, '7': bleed('M') },
      [{ start: 1, end: 7, length: 6 }, { start: 7 }],
    ],
    [
      'a forced start shields the flow 5 days later',
      { '1': bleed('H'), '2': bleed('M'), '3': bleed('L'), '4-14': dry, '10': { ...dry, isCycleStart: true }, '15': bleed('H') },
      [{ start: 1, end: 10, length: 9 }, { start: 10 }],
    ],
    [
      'the shield ends 14 days after the forced start',
      { '1': bleed('H'), '2': bleed('M'), '3': bleed('L'), '4-23': dry, '10': { ...dry, isCycleStart: true }, '24': bleed('H') },
      [{ start: 1, end: 10, length: 9 }, { start: 10, end: 24, length: 14 }, { start: 24 }],
    ],
    [
      'flow 13 days after a forced start is still shielded',
      { '1': bleed('H'), '2-9': dry, '10': { ...dry, isCycleStart: true }, '11-22': dry, '23': bleed('H') },
      [{ start: 1, end: 10, length: 9 }, { start: 10 }],
    ],
    [
      'a forced first day shields its first 13 days',
      { '1': { ...dry, isCycleStart: true }, '2-5': dry, '6': bleed('H'), '7-14': dry, '15': bleed('H') },
      [{ start: 1, end: 15, length: 14 }, { start: 15 }],
    ],
    [
      'a forced start one day after another forced start',
      { '1': bleed('H'), '2': dry, '3': { ...dry, isCycleStart: true }, '4': { ...dry, isCycleStart: true }, '5-6': dry },
      [{ start: 1, end: 3, length: 2 }, { start: 3, end: 4, length: 1 }, { start: 4 }],
    ],
    [
      'a forced start on a flow day inside another shield',
      { '1': { ...bleed('H'), isCycleStart: true }, '5': { ...bleed('H'), isCycleStart: true }, '6-12': dry, '13': bleed('H') },
      [{ start: 1, end: 5, length: 4 }, { start: 5 }],
    ],
    [
      'isCycleStart counts only when exactly true',
      {
        '1': bleed('H'),
        '2': { ...dry, isCycleStart: 'true' as unknown as boolean },
        '3': { ...dry, isCycleStart: 1 as unknown as boolean },
        '4': { ...dry, isCycleStart: false },
      },
      [{ start: 1 }],
    ],
    [
      'a natural start after the first cycle is not forced',
      { '1': bleed('H'), '2-4': dry, '5': bleed('H'), '6-8': dry, '9': bleed('M') },
      [{ start: 1, end: 5, length: 4 }, { start: 5, end: 9, length: 4 }, { start: 9 }],
    ],
  ])('%s', async (_name, layout, expected) => {
    await chart(layout);
    expect((await cycleDays()).map(({ peak: _p, ...rest }) => rest)).toEqual(expected);
    await checkInvariants();
  });
});

describe('peak days and stamps', () => {
  it('a peak-type last day is no Peak Day until a later day confirms it', async () => {
    const layout = {
      '1': bleed('H'),
      '2-9': dry,
      '10': { mucusStretch: '10' },
      '11': dry,
      '12': { mucusStretch: '8' },
      '13': { mucusStretch: '10' },
    };
    await chart(layout);
    expect(await cycleDays()).toEqual([{ start: 1 }]);
    expect((await stampsByDay())[13]).toBe('whiteBaby');

    await db.observations.add({ date: D(17), mucusStretch: '0' });
    await CycleService.evaluateCycles();
    expect(await cycleDays()).toEqual([{ start: 1, peak: 13 }]);
    // Four calendar days later: past the window even though no day between was recorded.
    expect((await stampsByDay())[17]).toBe('green');
    await checkInvariants();
  });

  it('detected Peak Day: count days, past the window, no P', async () => {
    await chart({
      '1': bleed('H'),
      '2-4': bleed('M'),
      '5-9': dry,
      '10': { mucusStretch: '6' },
      '11': dry,
      '12': { mucusStretch: '10', mucusCharacteristics: ['K', 'L'] },
      '13': { mucusStretch: '6' },
      '14-20': dry,
    });
    expect(await cycleDays()).toEqual([{ start: 1, peak: 12 }]);
    expect(await stampsByDay()).toMatchObject({
      9: 'green',
      10: 'whiteBaby',
      11: 'greenBaby',
      12: 'whiteBaby',
      13: 'whiteBaby1',
      14: 'greenBaby2',
      15: 'greenBaby3',
      16: 'green',
      20: 'green',
    });
    await checkInvariants();
  });

  it('two marked Peak Days: the latest is the Peak Day, each restarts the count', async () => {
    await chart({
      '1': bleed('H'),
      '2-13': dry,
      '14': { mucusStretch: '10', isPeakDay: true },
      '15-19': { mucusStretch: '8' },
      '20': { mucusStretch: '10', isPeakDay: true },
      '21-26': dry,
    });
    expect(await cycleDays()).toEqual([{ start: 1, peak: 20 }]);
    expect(await stampsByDay()).toMatchObject({
      13: 'green',
      14: 'whiteBabyP',
      15: 'whiteBaby1',
      16: 'whiteBaby2',
      17: 'whiteBaby3',
      18: 'white',
      19: 'white',
      20: 'whiteBabyP',
      21: 'greenBaby1',
      22: 'greenBaby2',
      23: 'greenBaby3',
      24: 'green',
    });
    expect(await CycleService.getStampContext(D(18))).toEqual({ peakDay: D(14), pastPostPeakWindow: true });
    await checkInvariants();
  });

  it('a marked Peak Day wins over a later peak-type day', async () => {
    await chart({ '1': bleed('H'), '2-9': dry, '10': { mucusStretch: '6', isPeakDay: true }, '12': { mucusStretch: '10' }, '13': dry });
    expect(await cycleDays()).toEqual([{ start: 1, peak: 10 }]);
    expect(await stampsByDay()).toMatchObject({ 10: 'whiteBabyP', 12: 'whiteBaby2', 13: 'greenBaby3' });
  });

  it('count days keep their number across unrecorded days', async () => {
    await chart({ '1': bleed('H'), '2-9': dry, '12': { mucusStretch: '10', isPeakDay: true }, '15': dry, '16': dry });
    expect(await stampsByDay()).toMatchObject({ 12: 'whiteBabyP', 15: 'greenBaby3', 16: 'green' });
  });

  it.each<[string, number, StampContext]>([
    ['before any mucus of a cycle whose Peak Day is later', 8, {}],
    ['the first mucus day', 10, { inFertileWindow: true }],
    ['dry between the first mucus day and the Peak Day', 11, { inFertileWindow: true }],
    ['the Peak Day', 12, { peakDay: D(12) }],
    ['an unrecorded count day', 14, { peakDay: D(12), postPeakCount: 2 }],
    ['an unrecorded day in the next cycle (no Peak Day, no mucus)', 32, {}],
    ['a date before the first cycle', -5, {}],
  ])('context: %s', async (_name, n, expected) => {
    await chart({
      '1': bleed('H'),
      '2-9': dry,
      '10': { mucusStretch: '8' },
      '11': dry,
      '12': { mucusStretch: '10', isPeakDay: true },
      '13': dry,
      '30': bleed('H'),
      '31': dry,
    });
    expect(await CycleService.getStampContext(D(n))).toEqual(expected);
  });

  it('gives the empty context for date text that is no date', async () => {
    await chart({ '1': bleed('H'), '2': { mucusStretch: '10' } });
    for (const bad of ['', '2025-02-30', 'garbage', undefined as unknown as string]) {
      expect(await CycleService.getStampContext(bad)).toEqual({});
    }
  });
});

describe('the sample chart', () => {
  const cycle1: [number, Partial<Observation>][] = [
    [0, { bleeding: 'H', mucusStretch: '0', frequency: 'x3' }],
    [1, { bleeding: 'M', mucusStretch: '0', frequency: 'x3' }],
    [2, { bleeding: 'M', mucusStretch: '0', frequency: 'x2' }],
    [3, { bleeding: 'L', mucusStretch: '0', frequency: 'x1' }],
    [4, { bleeding: 'VL', mucusStretch: '0', frequency: 'x1' }],
    [5, { mucusStretch: '0', frequency: 'x1' }],
    [6, { mucusStretch: '0', frequency: 'x1' }],
    [7, { mucusStretch: '0', frequency: 'x1' }],
    [8, { mucusStretch: '4', frequency: 'x1', intercourse: true }],
    [9, { mucusStretch: '4', frequency: 'x2' }],
    [10, { mucusStretch: '6', mucusCharacteristics: ['K'], frequency: 'x2' }],
    [11, { mucusStretch: '8', mucusCharacteristics: ['K', 'L'], frequency: 'x2' }],
    [12, { mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'x3' }],
    [13, { mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'AD', isPeakDay: true }],
    ...[14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28].map((d): [number, Partial<Observation>] => [
      d,
      { mucusStretch: '0', frequency: 'x1', intercourse: d === 17 || d === 20 },
    ]),
  ];
  const cycle2: [number, Partial<Observation>][] = [
    [0, { bleeding: 'H', mucusStretch: '0', frequency: 'x3' }],
    [1, { bleeding: 'H', mucusStretch: '0', frequency: 'x3' }],
    [2, { bleeding: 'M', mucusStretch: '0', frequency: 'x2' }],
    [3, { bleeding: 'L', mucusStretch: '0', frequency: 'x2' }],
    [4, { bleeding: 'VL', mucusStretch: '0', frequency: 'x1' }],
    [5, { brown: true, mucusStretch: '0', frequency: 'x1' }],
    ...[6, 7, 8, 9].map((d): [number, Partial<Observation>] => [d, { mucusStretch: '0', frequency: 'x1', intercourse: d === 8 }]),
    [10, { mucusStretch: '4', frequency: 'x1' }],
    [11, { mucusStretch: '4', frequency: 'x2' }],
    [12, { mucusStretch: '6', mucusCharacteristics: ['C'], frequency: 'x2' }],
    [13, { mucusStretch: '8', mucusCharacteristics: ['K', 'L'], frequency: 'x2' }],
    [14, { mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'x3' }],
    [15, { mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'AD', isPeakDay: true }],
    [16, { mucusStretch: '0', frequency: 'x1', intercourse: true }],
    [17, { mucusStretch: '6', mucusCharacteristics: ['C'], frequency: 'x1' }],
    [18, { mucusStretch: '0', frequency: 'x1' }],
    ...[19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30].map((d): [number, Partial<Observation>] => [
      d,
      { mucusStretch: '0', frequency: 'x1' },
    ]),
  ];
  const expected1 = [
    'red',
    'red',
    'red',
    'red',
    'red',
    'green',
    'green',
    'green',
    'green',
    'green',
    'whiteBaby',
    'whiteBaby',
    'whiteBaby',
    'whiteBabyP',
    'greenBaby1',
    'greenBaby2',
    'greenBaby3',
    ...Array(12).fill('green'),
  ];
  const expected2 = [
    'red',
    'red',
    'red',
    'red',
    'red',
    'red',
    'green',
    'green',
    'green',
    'green',
    'green',
    'green',
    'whiteBaby',
    'whiteBaby',
    'whiteBaby',
    'whiteBabyP',
    'greenBaby1',
    'whiteBaby2',
    'greenBaby3',
    ...Array(12).fill('green'),
  ];

  const observations = (): Observation[] => [
    ...cycle1.map(([d, f]) => ({ date: addDays('2025-01-01', d), isPeakDay: false, ...f })),
    ...cycle2.map(([d, f]) => ({ date: addDays('2025-01-30', d), isPeakDay: false, ...f })),
  ];

  it('reproduces its cycles, Peak Days and every stamp', async () => {
    await reset(observations());
    await CycleService.evaluateCycles();
    const cycles = await CycleService.getAll();
    expect(cycles.map(({ id: _id, ...c }) => c)).toEqual([
      { startDate: '2025-01-01', endDate: '2025-01-30', length: 29, peakDay: '2025-01-14' },
      // The sample's end (2025-03-02) is the start of a cycle that has no observation here.
      { startDate: '2025-01-30', peakDay: '2025-02-14' },
    ]);
    const stored = await db.observations.orderBy('date').toArray();
    expect(stored.map((o) => o.stamp)).toEqual([...expected1, ...expected2]);
    expect(stored.slice(0, 29).every((o) => o.cycleId === cycles[0]!.id)).toBe(true);
    expect(stored.slice(29).every((o) => o.cycleId === cycles[1]!.id)).toBe(true);
    await checkInvariants();
  });

  it("with a flow day on 2025-03-02 gets the sample's second cycle exactly", async () => {
    await reset([...observations(), { date: '2025-03-02', bleeding: 'H' }]);
    await CycleService.evaluateCycles();
    expect((await CycleService.getAll()).slice(0, 2).map(({ id: _id, ...c }) => c)).toEqual([
      { startDate: '2025-01-01', endDate: '2025-01-30', length: 29, peakDay: '2025-01-14' },
      { startDate: '2025-01-30', endDate: '2025-03-02', length: 31, peakDay: '2025-02-14' },
    ]);
  });

  it('gives the same result in memory', () => {
    const obs = observations().map((o, i) => ({ ...o, id: i + 1 }));
    const result = evaluateInMemory(obs, [])!;
    const stamps = obs.map((o) => result.derivation.stamps.get(o.id) ?? o.stamp);
    expect(stamps).toEqual([...expected1, ...expected2]);
  });
});

describe('reconciliation with stored cycles', () => {
  const layout = {
    '1': bleed('H'),
    '2-9': dry,
    '10': { mucusStretch: '10' },
    '11-20': dry,
    '21': bleed('H'),
    '22-40': dry,
    '41': bleed('M'),
    '42-45': dry,
  };

  it('keeps ids over repeated evaluations and writes nothing when nothing changed', async () => {
    await chart(layout);
    const first = await CycleService.getAll();
    expect(first).toHaveLength(3);
    const before = await db.observations.toArray();
    let writes = 0;
    const count = () => {
      writes++;
    };
    db.observations.hook('updating', count);
    db.cycles.hook('updating', count);
    db.cycles.hook('creating', count);
    db.cycles.hook('deleting', count);
    try {
      await CycleService.evaluateCycles();
      await CycleService.evaluateCycles();
    } finally {
      db.observations.hook('updating').unsubscribe(count);
      db.cycles.hook('updating').unsubscribe(count);
      db.cycles.hook('creating').unsubscribe(count);
      db.cycles.hook('deleting').unsubscribe(count);
    }
    expect(writes).toBe(0);
    expect(await CycleService.getAll()).toEqual(first);
    expect(await db.observations.toArray()).toEqual(before);
  });

  it('a moved start date gives a new id; unchanged starts keep theirs', async () => {
    await chart(layout);
    const [a, b, c] = await CycleService.getAll();
    // Day 20 becomes a flow day: the second cycle now starts on day 20.
    await db.observations.where('date').equals(D(20)).modify({ bleeding: 'H' });
    await CycleService.evaluateCycles();
    const after = await CycleService.getAll();
    expect(after.map((x) => N(x.startDate))).toEqual([1, 20, 41]);
    expect(after[0]!.id).toBe(a!.id);
    expect(after[1]!.id).not.toBe(b!.id);
    expect(await db.cycles.get(b!.id!)).toBeUndefined();
    expect(after[2]!.id).toBe(c!.id);
    expect(after[0]).toMatchObject({ endDate: D(20), length: 19 });
    await checkInvariants();
  });

  it('reconciles imported rows with foreign ids and stale fields', async () => {
    await reset(days(layout), [
      { id: 500, startDate: D(21), endDate: D(30), length: 9, peakDay: D(25) },
      { id: 501, startDate: D(5), endDate: D(21), length: 16 },
      { id: 502, startDate: D(41), endDate: D(60), length: 19 },
      { id: 503, startDate: 'not a date', endDate: 7 as unknown as string },
      { id: 504 } as Cycle,
      { id: 'x' as unknown as number, startDate: D(1) },
    ]);
    await db.observations.toCollection().modify((o) => {
      o.cycleId = 501;
    });
    await CycleService.evaluateCycles();
    const cycles = await CycleService.getAll();
    expect(cycles.map((c) => [c.id, N(c.startDate)])).toEqual([
      [505, 1],
      [500, 21],
      [502, 41],
    ]);
    expect(cycles[1]).toEqual({ id: 500, startDate: D(21), endDate: D(41), length: 20 });
    expect(cycles[2]).toEqual({ id: 502, startDate: D(41) });
    expect(await db.cycles.count()).toBe(3);
    await checkInvariants();
  });

  it('leaves a second row with the same start date alone', async () => {
    await reset(days(layout), [
      { id: 7, startDate: D(21), endDate: D(99), length: 78 },
      { id: 9, startDate: D(21), endDate: D(50), length: 29 },
    ]);
    await CycleService.evaluateCycles();
    expect(await db.cycles.get(7)).toEqual({ id: 7, startDate: D(21), endDate: D(41), length: 20 });
    expect(await db.cycles.get(9)).toEqual({ id: 9, startDate: D(21), endDate: D(50), length: 29 });
    const obs = await db.observations.toArray();
    expect(obs.filter((o) => o.cycleId === 9)).toHaveLength(0);
    expect(obs.filter((o) => o.cycleId === 7)).toHaveLength(20);
  });

  it('gives an unrecorded day the context of the kept row, not of a second row with its start date', async () => {
    await reset(days({ '1': bleed('H'), '2-9': dry, '10': { mucusStretch: '8' }, '11': dry }), [
      { id: 7, startDate: D(1) },
      { id: 9, startDate: D(1), endDate: D(30), length: 29 },
    ]);
    await CycleService.evaluateCycles();
    expect(await CycleService.getStampContext(D(12))).toEqual({ inFertileWindow: true });
    expect(await CycleService.getStampContext(D(5))).toEqual({});
  });

  it('two evaluations started together add each new cycle once', async () => {
    await reset(days(layout));
    await Promise.all([CycleService.evaluateCycles(), CycleService.evaluateCycles(), CycleService.evaluateCycles()]);
    expect(await db.cycles.count()).toBe(3);
    await checkInvariants();
  });

  it('with no observations changes nothing, even stale rows', async () => {
    await reset([], [{ id: 3, startDate: D(1), endDate: D(5), length: 4, peakDay: D(2) }]);
    await CycleService.evaluateCycles();
    expect(await db.cycles.toArray()).toEqual([{ id: 3, startDate: D(1), endDate: D(5), length: 4, peakDay: D(2) }]);
  });

  it('deleting all observations leaves the cycles as they were', async () => {
    await chart(layout);
    const before = await CycleService.getAll();
    await db.observations.clear();
    await CycleService.evaluateCycles();
    expect(await CycleService.getAll()).toEqual(before);
  });

  it('deleting the day that began a cycle moves its start to the next qualifying day', async () => {
    await chart({ '1': bleed('H'), '2-20': dry, '21': bleed('H'), '22': bleed('M'), '23-30': dry });
    const [, second] = await CycleService.getAll();
    await db.observations.where('date').equals(D(21)).delete();
    await CycleService.evaluateCycles();
    const after = await CycleService.getAll();
    expect(after.map((c) => N(c.startDate))).toEqual([1, 22]);
    expect(after[1]!.id).not.toBe(second!.id);
    await checkInvariants();
  });

  it('deleting the day that began a cycle joins its days to the previous cycle when no day qualifies', async () => {
    await chart({ '1': bleed('H'), '2-20': dry, '21': bleed('H'), '22-30': dry, '31': bleed('H'), '32-60': dry, '61': bleed('H') });
    const [first, second, third] = await CycleService.getAll();
    await db.observations.where('date').equals(D(21)).delete();
    await CycleService.evaluateCycles();
    let after = await CycleService.getAll();
    // Day 31 now ends the first cycle: 30 days after the last flow.
    expect(after.map((c) => [c.id, N(c.startDate)])).toEqual([
      [first!.id, 1],
      [third!.id, 31],
      [expect.any(Number), 61],
    ]);
    expect(after[0]).toMatchObject({ endDate: D(31), length: 30 });
    expect(await db.cycles.get(second!.id!)).toBeUndefined();

    // Deleting the last cycle's first day removes the end of the one before.
    await db.observations.where('date').equals(D(61)).delete();
    await CycleService.evaluateCycles();
    after = await CycleService.getAll();
    expect(after.map((c) => N(c.startDate))).toEqual([1, 31]);
    expect('endDate' in after[1]! || 'length' in after[1]!).toBe(false);
    await checkInvariants();
  });

  it('a cycleId to a deleted cycle gives the empty context until the next evaluation', async () => {
    await chart({ '1': bleed('H'), '2-9': dry, '10': { mucusStretch: '8' }, '11': dry });
    const [cycle] = await CycleService.getAll();
    await db.cycles.delete(cycle!.id!);
    expect(await CycleService.getStampContext(D(10))).toEqual({});
    await CycleService.evaluateCycles();
    expect(await CycleService.getStampContext(D(11))).toEqual({ inFertileWindow: true });
    await checkInvariants();
  });

  it('a failure inside the reconciliation undoes it and skips peaks and stamps', async () => {
    await chart(layout);
    const cyclesBefore = await db.cycles.toArray();
    const obsBefore = await db.observations.toArray();
    await db.observations.where('date').equals(D(20)).modify({ bleeding: 'H', stamp: 'green' });
    const fail = () => {
      throw new Error('disk full');
    };
    db.observations.hook('updating', fail);
    try {
      await expect(CycleService.evaluateCycles()).rejects.toThrow('disk full');
    } finally {
      db.observations.hook('updating').unsubscribe(fail);
    }
    expect(await db.cycles.toArray()).toEqual(cyclesBefore);
    const obsAfter = await db.observations.toArray();
    expect(obsAfter.map((o) => o.cycleId)).toEqual(obsBefore.map((o) => o.cycleId));
    expect(obsAfter.find((o) => o.date === D(20))!.stamp).toBe('green');
    // The next evaluation still runs.
    await CycleService.evaluateCycles();
    await checkInvariants();
  });
});

describe('records as an import or a sync may bring them', () => {
  const odd: Observation[] = [
    { date: D(1), bleeding: 'H', brown: false, isCycleStart: 'yes' as unknown as boolean, cycleId: 9999 },
    {
      date: D(2),
      bleeding: 5 as unknown as string,
      mucusCharacteristics: 'KL' as unknown as string[],
      cycleId: 'abc' as unknown as number,
    },
    { date: D(3), mucusStretch: 10 as unknown as string, mucusCharacteristics: null as unknown as string[] },
    { date: D(4), mucusStretch: '8', mucusCharacteristics: {} as unknown as string[], stampOverride: 5 as unknown as string },
    { date: D(5), mucusStretch: '10', mucusCharacteristics: [], stampOverride: 'yellowBaby' },
    { date: D(6), mucusStretch: '0', isPeakDay: 'true' as unknown as boolean, stampOverride: '' },
    { date: D(7), stampOverride: 'purple', stamp: 42 as unknown as string },
    { date: D(8), bleeding: 'X', brown: 'true' as unknown as boolean, intercourse: 'yes' as unknown as boolean },
    { date: D(9), mucusStretch: '10', mucusCharacteristics: ['K', 3, null] as unknown as string[], isPeakDay: true },
    { date: D(10), mucusStretch: '', cycleId: null as unknown as number },
    { date: '2025-3-20', bleeding: 'H', cycleId: 1 },
    { date: '2025-02-30', bleeding: 'H', stampOverride: 'yellow' },
    { date: 'garbage', mucusStretch: '10', isPeakDay: true },
    { date: 20250321 as unknown as string, bleeding: 'M' },
    { bleeding: 'L' } as Observation,
    { date: D(40), isCycleStart: true, mucusStretch: '4' },
  ];

  it('evaluates without losing or changing any record content', async () => {
    await reset(odd);
    const before = await db.observations.toArray();
    await CycleService.evaluateCycles();
    await CycleService.evaluateCycles();
    const after = await db.observations.toArray();
    expect(after).toHaveLength(odd.length);
    after.forEach((o, i) => {
      const { cycleId: _a, stamp: _b, ...content } = o;
      const { cycleId: _c, stamp: _d, ...original } = before[i]!;
      expect(content).toEqual(original);
    });
    expect((await CycleService.getAll()).map((c) => N(c.startDate))).toEqual([1, 40]);
    const stamps = Object.fromEntries(after.map((o) => [String(o.date), o.stamp]));
    expect(stamps).toMatchObject({
      [D(1)]: 'red',
      [D(2)]: 'green',
      [D(3)]: 'green',
      [D(4)]: 'whiteBaby',
      [D(5)]: 'yellowBaby',
      [D(6)]: 'greenBaby',
      [D(7)]: 'purple',
      [D(8)]: 'green',
      [D(9)]: 'whiteBabyP',
      [D(10)]: 'greenBaby1',
      '2025-3-20': 'red',
      '2025-02-30': 'yellow',
      garbage: 'whiteBabyP',
      '20250321': 'red',
      undefined: 'red',
      [D(40)]: 'green',
    });
    await checkInvariants();
  });

  it('a history of only undated records changes nothing', async () => {
    await reset([{ date: 'garbage', bleeding: 'H' }], [{ id: 4, startDate: D(1) }]);
    await CycleService.evaluateCycles();
    expect(await db.cycles.toArray()).toEqual([{ id: 4, startDate: D(1) }]);
    expect(await db.observations.count()).toBe(1);
  });
});

describe('stale derived data', () => {
  it('an evaluation brings stale peak days and stamps back in line', async () => {
    await chart({ '1': bleed('H'), '2-9': dry, '10': { mucusStretch: '10' }, '11-14': dry });
    const [cycle] = await CycleService.getAll();
    await db.cycles.update(cycle!.id!, { peakDay: D(3) });
    await db.observations.toCollection().modify({ stamp: 'red' });
    await CycleService.evaluateCycles();
    expect((await db.cycles.get(cycle!.id!))!.peakDay).toBe(D(10));
    expect(await stampsByDay()).toMatchObject({ 1: 'red', 9: 'green', 10: 'whiteBaby', 11: 'greenBaby1', 14: 'green' });
    await checkInvariants();
  });
});

describe('random histories', () => {
  it('keep every invariant and match the reference through edits', async () => {
    const rnd = prng(20250301);
    for (let run = 0; run < 25; run++) {
      const history = randomHistory(rnd, 60 + Math.floor(rnd() * 200));
      if (rnd() < 0.2) history.push({ date: 'not-a-date', mucusStretch: '10', isPeakDay: true });
      await reset(history);
      await CycleService.evaluateCycles();
      await checkInvariants();

      // Edit, add and delete a few days, then evaluate again.
      const stored = await db.observations.toArray();
      const startsBefore = new Map((await CycleService.getAll()).map((c) => [c.startDate, c.id]));
      for (let k = 0; k < 4; k++) {
        const target = stored[Math.floor(rnd() * stored.length)]!;
        const r = rnd();
        if (r < 0.3) await db.observations.delete(target.id!);
        else if (r < 0.6) await db.observations.update(target.id!, { bleeding: 'H', isPeakDay: false });
        else if (r < 0.8) await db.observations.update(target.id!, { mucusStretch: '10', isPeakDay: rnd() < 0.5 });
        else {
          const date = addDays(String(target.date), 1 + Math.floor(rnd() * 3));
          if (!(await db.observations.where('date').equals(date).count()))
            await db.observations.add({ date, isCycleStart: rnd() < 0.5, bleeding: 'M' });
        }
      }
      await CycleService.evaluateCycles();
      await checkInvariants();
      for (const c of await CycleService.getAll()) {
        if (startsBefore.has(c.startDate)) expect(c.id, `id of the cycle starting ${c.startDate}`).toBe(startsBefore.get(c.startDate));
      }
    }
  }, 120_000);

  it('the in-memory derivation matches the reference on many more histories', () => {
    const rnd = prng(7);
    for (let run = 0; run < 200; run++) {
      const history = randomHistory(rnd, 30 + Math.floor(rnd() * 300)).map((o, i) => ({ ...o, id: i + 1 })) as StoredObservation[];
      const result = evaluateInMemory(history, [])!;
      const ref = reference(history);
      const cycles = [...result.cycles].sort((a, b) => (a.startDate < b.startDate ? -1 : 1));
      expect(cycles.map(({ startDate, endDate, length }) => ({ startDate, endDate, length }))).toEqual(
        ref.cycles.map(({ startDate, endDate, length }) => ({ startDate, endDate, length })),
      );
      expect(cycles.map((c) => result.derivation.peakDays.get(c.id))).toEqual(ref.cycles.map((c) => c.peakDay));
      expect(history.map((o) => [o.date, result.derivation.stamps.get(o.id), result.derivation.cycleIds.get(o.id)])).toEqual(
        history.map((o) => [o.date, ref.days.get(o.date)!.stamp, cycles[ref.days.get(o.date)!.cycle]!.id]),
      );
    }
  });
});
