import Dexie from 'dexie';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { CycleService } from './cycles';
import type { Cycle, Observation } from '../core/records';
import { prng, randomHistory } from '../core/reference-model';
import { db, isEvaluationPending } from './db';
import { contentKey, type ImportOutcome, type ImportPlan } from '../core/import-plan';
import { checkObservationRecord } from '../core/record-check';
import { isValidLocalDate } from '../core/dates';
import { applyMerge } from './sync-store';
import { clearChartData, ChartTransfer } from './transfer';

async function resetDatabase(): Promise<void> {
  await db.transaction('rw', db.observations, db.cycles, db.settings, async () => {
    await Promise.all([db.observations.clear(), db.cycles.clear(), db.settings.clear()]);
  });
}

beforeEach(resetDatabase);
afterEach(() => vi.restoreAllMocks());

/** Everything stored, keys included: equal snapshots mean nothing was written. */
async function snapshot(): Promise<unknown> {
  return db.transaction('r', db.observations, db.cycles, db.settings, async () => ({
    observations: await db.observations.toArray(),
    cycles: await db.cycles.toArray(),
    settings: await db.settings.toArray(),
  }));
}

/** Notes that break naive CSV and JSON handling. */
const NOTES = [
  'cramps, mild',
  'she said "fine"',
  'line one\nline two\r\nline three',
  'Ангел, 天使, מלאך — 🌸',
  '""",\n,"',
  '\u2028 separators \u2029 and a lone \ud800 surrogate',
];

/**
 * A multi-year history with gaps, forced starts, marked peaks and overrides,
 * plus notes, imported odds (brown false, yellowBaby) and fields this
 * version does not know.
 */
function richHistory(years: number, start = '2019-01-01'): Observation[] {
  const history = randomHistory(prng(years * 7919), Math.round(years * 365.25), start);
  history.forEach((o, i) => {
    // An empty stretch code comes only from another device's sync; a backup holding one does not import.
    if (o.mucusStretch === '') delete o.mucusStretch;
    if (i % 17 === 0) o.notes = NOTES[(i / 17) % NOTES.length];
    if (i % 41 === 0) o.brown = false;
    if (i % 53 === 0) o.stampOverride = 'yellowBaby';
    if (i % 97 === 0) Object.assign(o, { mood: { level: 3, tags: ['tired', null] }, legacy: null });
    o.updatedAt = new Date(Date.UTC(2025, 0, 1, 0, 0, i)).toISOString();
  });
  return history;
}

async function storeAndEvaluate(observations: Observation[]): Promise<void> {
  await db.observations.bulkAdd(observations);
  await CycleService.evaluateCycles();
}

/** The stored state without database keys: observations keyed by date with their cycle's start date. */
async function derivedState(): Promise<{ observations: unknown[]; cycles: unknown[] }> {
  const cycles = await db.cycles.orderBy('startDate').toArray();
  const startOf = new Map(cycles.map((c) => [c.id, c.startDate]));
  const observations = (await db.observations.orderBy('date').toArray()).map(({ id: _id, cycleId, ...rest }) => ({
    ...rest,
    cycleStart: startOf.get(cycleId),
  }));
  return { observations, cycles: cycles.map(({ id: _id, ...rest }) => rest) };
}

describe('round trip', () => {
  test('export, Clear All Data, import gives back every field, cycle, Peak Day and stamp', async () => {
    await storeAndEvaluate(richHistory(6));
    const before = await derivedState();
    expect(before.cycles.length).toBeGreaterThan(50);

    const backup = await ChartTransfer.exportJSON();
    await clearChartData({ asDeleted: false });
    expect(await db.observations.count()).toBe(0);
    expect(await db.cycles.count()).toBe(0);

    const result = await ChartTransfer.importJSON(backup);
    expect(result).toEqual({ added: before.observations.length, replaced: 0, kept: 0, unchanged: 0, refused: 0 });
    expect(await derivedState()).toEqual(before);

    // Imported again at once: nothing new.
    expect(await ChartTransfer.importJSON(backup)).toEqual({
      added: 0,
      replaced: 0,
      kept: 0,
      unchanged: before.observations.length,
      refused: 0,
    });
    expect(await derivedState()).toEqual(before);
  }, 60_000);

  test('the CSV of the restored data equals the CSV before', async () => {
    await storeAndEvaluate(richHistory(2));
    const csv = await ChartTransfer.exportCSV();
    const backup = await ChartTransfer.exportJSON();
    await clearChartData({ asDeleted: false });
    await ChartTransfer.importJSON(backup);
    expect(await ChartTransfer.exportCSV()).toBe(csv);
  });

  /** A stored record in one of the loose shapes synced records take. */
  function syncedShape(o: Observation, rnd: () => number): Observation {
    const loose = o as unknown as Record<string, unknown>;
    const r = rnd();
    if (r < 0.1 && o.mucusStretch === undefined) loose.mucusStretch = '';
    else if (r < 0.2 && o.bleeding === undefined) loose.bleeding = rnd() < 0.5 ? '' : null;
    else if (r < 0.3 && o.frequency === undefined) loose.frequency = rnd() < 0.5 ? '' : null;
    else if (r < 0.35 && o.notes === undefined) loose.notes = null;
    else if (r < 0.4 && o.mucusCharacteristics === undefined) loose.mucusCharacteristics = null;
    else if (r < 0.45) loose.stampOverride = null;
    else if (r < 0.5) loose.updatedAt = new Date(Date.UTC(2025, 0, 1) + Math.floor(rnd() * 1e10)).toISOString().replace('.000Z', 'Z');
    return o;
  }

  test.each([1, 2, 3, 4, 5, 6])(
    'random store %i, synced shapes included: every day comes back after Clear All Data',
    async (seed) => {
      const rnd = prng(seed * 104729);
      const history = richHistory(1 + (seed % 3), `20${10 + seed}-03-0${seed}`).map((o) => syncedShape(o, rnd));
      await storeAndEvaluate(history);
      const before = await derivedState();

      const backup = await ChartTransfer.exportJSON();
      await clearChartData({ asDeleted: false });
      const result = await ChartTransfer.importJSON(backup);
      expect(result).toMatchObject({ added: history.length, refused: 0 });
      const after = await derivedState();
      // The same days with the same content, stamps and cycles; blanks come back absent and times in fixed width.
      const view = (state: typeof before) =>
        state.observations.map((o) => {
          const record = o as Observation & { cycleStart?: string };
          return {
            date: record.date,
            content: contentKey(record),
            stamp: record.stamp,
            cycleStart: record.cycleStart,
            time: record.updatedAt && Date.parse(record.updatedAt),
          };
        });
      expect(view(after)).toEqual(view(before));
      expect(after.cycles).toEqual(before.cycles);
    },
    60_000,
  );
});

test("a backup imported after Clear All Data with the account's copy: the days stand again and no merge removes them", async () => {
  const history = richHistory(1);
  await storeAndEvaluate(history);
  const backup = await ChartTransfer.exportJSON();
  const deleted = await clearChartData({ asDeleted: true });
  expect(deleted).toHaveLength(history.length);

  const result = await ChartTransfer.importJSON(backup);
  expect(result.added).toBe(deleted.length);
  const restored = await db.observations.toArray();
  const deletedAt = new Map(deleted.map((d) => [d.date, d.at]));
  expect(restored.every((o) => o.updatedAt! > deletedAt.get(o.date)!)).toBe(true);
  // The other devices' copy still lists the clearing: the restored days win over it.
  expect(await applyMerge([], deleted)).toMatchObject({ removed: 0 });
  expect(await db.observations.count()).toBe(deleted.length);
});

describe('import with differing days', () => {
  const backup = JSON.stringify({
    version: 1,
    cycles: [{ id: 1, startDate: '2025-01-01', length: 99 }],
    observations: [
      { id: 1, date: '2025-01-01', bleeding: 'L', notes: 'theirs' },
      { id: 2, date: '2025-01-02', mucusCharacteristics: ['P'], mucusStretch: '6' },
      { id: 3, date: '2025-01-03', bleeding: 'H' },
      { id: 4, date: '2025-02-30', bleeding: 'H' },
    ],
  });

  test.each<[string, 'mine' | 'backup', Record<string, unknown>, Record<string, unknown>]>([
    ['kept', 'mine', { bleeding: 'H', notes: 'mine' }, { added: 1, replaced: 0, kept: 1, unchanged: 1, refused: 1 }],
    ['taken', 'backup', { bleeding: 'L', notes: 'theirs' }, { added: 1, replaced: 1, kept: 0, unchanged: 1, refused: 1 }],
  ])('a differing day %s; the impossible date refused and not stored', async (_name, choice, content, outcome) => {
    await storeAndEvaluate([
      { date: '2025-01-01', bleeding: 'H', notes: 'mine' },
      { date: '2025-01-03', bleeding: 'H' },
    ]);
    const [mine] = await db.observations.toArray();
    expect(await ChartTransfer.importJSON(backup, choice)).toEqual(outcome);
    const stored = await db.observations.where('date').equals('2025-01-01').first();
    expect(stored).toMatchObject({ id: mine!.id, ...content });
    expect(await db.observations.where('date').equals('2025-01-02').first()).toMatchObject({ mucusCharacteristics: ['P'] });
    expect(await db.observations.where('date').equals('2025-02-30').count()).toBe(0);
  });

  test('a day changed between preview and confirm is not replaced: she has not seen it', async () => {
    await storeAndEvaluate([{ date: '2025-01-01', bleeding: 'H', notes: 'mine' }]);
    const plan = await ChartTransfer.previewImport(backup);
    // Meanwhile another write (a merge, a save in another window) changes the day and adds a planned new one.
    await db.observations.where('date').equals('2025-01-01').modify({ notes: 'edited since' });
    await db.observations.add({ date: '2025-01-02', bleeding: 'M' });
    const outcome = await ChartTransfer.applyImport(plan, new Map([['2025-01-01', 'backup']]));
    expect(outcome).toEqual({ added: 1, replaced: 0, kept: 2, unchanged: 0, refused: 1 });
    expect(await db.observations.where('date').equals('2025-01-01').first()).toMatchObject({ notes: 'edited since' });
    expect(await db.observations.where('date').equals('2025-01-02').first()).toMatchObject({ bleeding: 'M' });
  });

  test('the preview writes nothing', async () => {
    await storeAndEvaluate([{ date: '2025-01-01', bleeding: 'H', notes: 'mine' }]);
    const before = await snapshot();
    const plan = await ChartTransfer.previewImport(backup);
    expect(plan.added).toHaveLength(2);
    expect(await snapshot()).toEqual(before);
  });
});

describe('the write', () => {
  test('a failing write abandons the whole transaction', async () => {
    await storeAndEvaluate([{ date: '2025-01-01', bleeding: 'H' }]);
    const before = await snapshot();
    vi.spyOn(db.observations, 'bulkPut').mockRejectedValueOnce(new Error('disk full'));
    const evaluate = vi.spyOn(CycleService, 'evaluateCycles');
    await expect(
      ChartTransfer.importJSON(
        JSON.stringify({
          version: 1,
          observations: [
            { date: '2024-01-01', bleeding: 'H' },
            { date: '2025-01-01', bleeding: 'L' },
          ],
        }),
        'backup',
      ),
    ).rejects.toThrow('disk full');
    expect(await snapshot()).toEqual(before);
    expect(evaluate).not.toHaveBeenCalled();
  });

  test('the marker is set with the records and cleared by the evaluation that follows, outside the transaction', async () => {
    const seen: unknown[] = [];
    const real = CycleService.evaluateCycles.bind(CycleService);
    vi.spyOn(CycleService, 'evaluateCycles').mockImplementation(async () => {
      // A separate read sees the committed records (inside the import's
      // transaction it would wait for that transaction and never finish).
      seen.push(Dexie.currentTransaction, await Dexie.ignoreTransaction(() => db.observations.count()), await isEvaluationPending());
      return real();
    });
    await ChartTransfer.importJSON(
      JSON.stringify({ version: 1, observations: [{ date: '2025-01-01', bleeding: 'H' }, { date: '2025-01-02' }] }),
    );
    expect(seen).toEqual([null, 2, true]);
    expect(await isEvaluationPending()).toBe(false);
    expect(await db.cycles.count()).toBe(1);
  });

  test('an evaluation that fails after the commit still reports what was added, and leaves the marker for the next start', async () => {
    vi.spyOn(CycleService, 'evaluateCycles').mockRejectedValueOnce(new Error('engine'));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(ChartTransfer.importJSON('{"version":1,"observations":[{"date":"2025-01-01"}]}')).resolves.toMatchObject({ added: 1 });
    expect(await isEvaluationPending()).toBe(true);
  });
});

describe('bad input: the clear message, nothing written', () => {
  const PNG = String.fromCharCode(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0x49, 0x48, 0x44, 0x52);
  const fiftyMegabytes = 50 * 1024 * 1024;

  test.each([
    ['a PNG', () => new TextDecoder().decode(Uint8Array.from(PNG, (c) => c.charCodeAt(0))), 'File is not valid JSON'],
    ['the chart CSV', () => 'Date,Cycle #,Code,Stamp\n2025-01-01,1,"H",red', 'File is not valid JSON'],
    ['50 MB of text', () => `{"version":1,"observations":[${'7'.repeat(fiftyMegabytes)}`, 'File is not valid JSON'],
    [
      '50 MB of notes in a list',
      () => JSON.stringify([{ date: '2025-01-01', notes: 'n'.repeat(fiftyMegabytes) }]),
      'Invalid export file format',
    ],
  ])('%s', async (_name, text, message) => {
    await storeAndEvaluate([{ date: '2025-01-01', bleeding: 'H' }]);
    const before = await snapshot();
    await expect(ChartTransfer.importJSON(text())).rejects.toThrow(new Error(message));
    expect(await snapshot()).toEqual(before);
  });

  test('50 MB of notes with a bad last record: the bad record alone is refused, with its reason', async () => {
    const plan = await ChartTransfer.previewImport(
      JSON.stringify({
        version: 1,
        observations: [
          { date: '2025-01-01', notes: 'n'.repeat(fiftyMegabytes) },
          { date: '2025-01-02', bleeding: 'X' },
        ],
      }),
    );
    expect(plan.added.map((o) => o.date)).toEqual(['2025-01-01']);
    expect(plan.refused).toEqual([{ index: 1, message: 'Observation at index 1 has invalid bleeding code: X' }]);
  });
});

// ---------------------------------------------------------------------------
// Fuzz: generated and mutated documents

/** Whole-file failures. */
const MESSAGES = [
  /^File is not valid JSON$/,
  /^Invalid export file format$/,
  /^Invalid export file: (observations|cycles) must be an array$/,
];

/** Reasons a single record is refused. */
const REFUSALS = [
  /^Observation at index \d+ (is not an object|has invalid mucus characteristics)$/,
  /^Observation at index \d+ has invalid (date|bleeding code|mucus stretch code|mucus characteristic|frequency): [\s\S]*$/,
  /^Observation at index \d+ repeats the date \d{4}-\d{2}-\d{2} with other content \(the one at index \d+ is used\)$/,
];

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

function fuzzer(seed: number) {
  const rnd = prng(seed);
  const int = (n: number): number => Math.floor(rnd() * n);
  const pick = <T>(list: readonly T[]): T => list[int(list.length)]!;
  const dates = [
    '2025-01-01',
    '2025-01-02',
    '2025-02-30',
    '0000-00-00',
    '9999-99-99',
    '2025-1-1',
    '２０２５-01-01',
    ' 2025-01-01',
    '2025-01-01T00:00',
  ];
  const scalar = (): Json =>
    pick<() => Json>([
      () => null,
      () => rnd() < 0.5,
      () => int(100) - 50,
      () => rnd() * 1e300,
      () => pick(['', 'H', 'M', 'L', 'VL', '0', '10', '10DL', 'K', 'P', 'x1', 'AD', 'yellow', 'whiteBabyP', '__proto__', 'constructor']),
      () => pick(dates),
      () => 'x'.repeat(int(3) === 0 ? 200_000 : 20),
      () => [],
      () => ({}),
    ])();
  const value = (depth = 0): Json =>
    depth < 2 && rnd() < 0.2
      ? rnd() < 0.5
        ? Array.from({ length: int(4) }, () => value(depth + 1))
        : Object.fromEntries(Array.from({ length: int(4) }, () => [pick(['a', 'date', 'id', 'toString', '__proto__']), value(depth + 1)]))
      : scalar();

  const observation = (): Record<string, Json> => {
    const o: Record<string, Json> = { id: int(50), date: `2025-0${1 + int(3)}-${String(1 + int(28)).padStart(2, '0')}` };
    if (rnd() < 0.5) o.bleeding = pick(['H', 'M', 'L', 'VL']);
    if (rnd() < 0.5) o.mucusStretch = pick(['0', '2', '2W', '4', '6', '8', '10', '10DL', '10SL', '10WL']);
    if (rnd() < 0.4) o.mucusCharacteristics = Array.from({ length: 1 + int(3) }, () => pick(['C', 'K', 'L', 'P', 'G', 'B', 'Y']));
    if (rnd() < 0.4) o.frequency = pick(['x1', 'x2', 'x3', 'AD']);
    if (rnd() < 0.3) o.isPeakDay = rnd() < 0.5;
    if (rnd() < 0.1) o.isCycleStart = true;
    if (rnd() < 0.2) o.notes = pick(NOTES);
    if (rnd() < 0.3) o.cycleId = int(20);
    if (rnd() < 0.3) o.stamp = pick(['red', 'green', 'whiteBaby', 'nonsense']);
    return o;
  };
  const cycle = (): Record<string, Json> => ({ id: int(20), startDate: `2025-0${1 + int(3)}-0${1 + int(9)}`, length: int(40) });

  /** Changes one place of the document: a member, a record, a field or an element. */
  const mutate = (doc: Record<string, Json>): void => {
    const observations = Array.isArray(doc.observations) ? doc.observations : undefined;
    const cycles = Array.isArray(doc.cycles) ? doc.cycles : undefined;
    const target = pick(['doc', 'observation', 'observation', 'observation', 'cycle', 'duplicate']);
    if (target === 'doc') {
      const key = pick(['version', 'observations', 'cycles', 'exportDate', 'extra']);
      if (rnd() < 0.3) delete doc[key];
      else doc[key] = value();
    } else if (target === 'duplicate' && observations?.length) {
      observations.splice(int(observations.length + 1), 0, structuredClone(pick(observations)));
    } else {
      const list = target === 'cycle' ? cycles : observations;
      if (!list?.length) return;
      const i = int(list.length);
      const record = list[i];
      if (rnd() < 0.15 || record === null || typeof record !== 'object' || Array.isArray(record)) {
        list[i] = value();
        return;
      }
      const key = pick(
        target === 'cycle'
          ? ['startDate', 'endDate', 'length', 'peakDay', 'id', 'extra']
          : [
              'date',
              'bleeding',
              'mucusStretch',
              'mucusCharacteristics',
              'frequency',
              'brown',
              'notes',
              'cycleId',
              'id',
              'stamp',
              'extra',
              '__proto__',
            ],
      );
      if (key === 'mucusCharacteristics' && Array.isArray(record[key]) && rnd() < 0.5) {
        (record[key] as Json[])[int(3)] = value();
      } else if (key === 'date' || key === 'startDate') {
        record[key] = rnd() < 0.6 ? pick(dates) : value();
      } else if (rnd() < 0.2) {
        delete record[key];
      } else {
        record[key] = value();
      }
    }
  };

  /** Text-level damage: truncation, a stray character, other kinds of file. */
  const damage = (text: string): string =>
    pick<() => string>([
      () => text.slice(0, int(text.length)),
      () => {
        const i = int(text.length);
        return text.slice(0, i) + pick(['"', ',', '}', ']', '\\', '\u0000', 'NaN']) + text.slice(i);
      },
      () => '\ufeff' + text,
      () => pick(['', ' ', 'null', '[]', '"text"', '42', 'Date,Cycle #\n2025-01-01,1', '\u0089PNG\r\n\u001a\n']),
    ])();

  return {
    document(): string {
      const doc: Record<string, Json> = {
        version: 1,
        exportDate: '2025-03-02T14:05:09.123Z',
        cycles: Array.from({ length: int(4) }, cycle),
        observations: Array.from({ length: 1 + int(8) }, observation),
      };
      if (rnd() < 0.2) delete doc.cycles;
      const mutations = rnd() < 0.25 ? 0 : 1 + int(3);
      for (let m = 0; m < mutations; m++) mutate(doc);
      const text = JSON.stringify(doc, null, rnd() < 0.5 ? 2 : undefined);
      return rnd() < 0.15 ? damage(text) : text;
    },
  };
}

describe('fuzz', () => {
  const BASE: Observation[] = [
    { date: '2025-01-01', bleeding: 'H', notes: 'stored' },
    { date: '2025-01-02', bleeding: 'M' },
    { date: '2025-01-10', mucusStretch: '10', mucusCharacteristics: ['K'], frequency: 'AD', isPeakDay: true },
  ];

  test('every document either fails whole with a specified message and writes nothing, or adds exactly its new valid records', async () => {
    const fuzz = fuzzer(20251212);
    let failures = 0;
    let successes = 0;
    let refusals = 0;
    await storeAndEvaluate(structuredClone(BASE));
    for (let run = 0; run < 2500; run++) {
      const text = fuzz.document();
      const before = (await snapshot()) as { observations: Observation[]; cycles: Cycle[] };
      let result: ImportOutcome | undefined;
      let plan: ImportPlan | undefined;
      try {
        plan = await ChartTransfer.previewImport(text);
        result = await ChartTransfer.applyImport(plan);
      } catch (error) {
        failures++;
        expect(error, text.slice(0, 300)).toBeInstanceOf(Error);
        const message = (error as Error).message;
        expect(
          MESSAGES.some((m) => m.test(message)),
          message.slice(0, 300),
        ).toBe(true);
        expect(await snapshot(), text.slice(0, 300)).toEqual(before);
        continue;
      }
      successes++;
      refusals += plan.refused.length;
      for (const { message } of plan.refused)
        expect(
          REFUSALS.some((m) => m.test(message)),
          message.slice(0, 300),
        ).toBe(true);
      // Success: the first good record of each new date was added with its fields; stored records kept their content.
      const doc = JSON.parse(text) as { observations: unknown[] };
      const storedDates = new Set(before.observations.map((o) => o.date));
      const added = new Map<string, Observation>();
      for (const raw of doc.observations) {
        const checked = checkObservationRecord(raw);
        if (checked.ok && !storedDates.has(checked.record.date) && !added.has(checked.record.date))
          added.set(checked.record.date, checked.record);
      }
      expect(result.added).toBe(added.size);
      expect(result.replaced).toBe(0);
      const after = await db.observations.toArray();
      expect(after).toHaveLength(before.observations.length + added.size);
      for (const o of after) expect(isValidLocalDate(o.date), o.date).toBe(true);
      for (const [date, { cycleId: _c, stamp: _s, ...content }] of added) {
        expect(after.find((o) => o.date === date)).toMatchObject(content);
      }
      for (const { cycleId: _c, stamp: _s, ...content } of before.observations) {
        expect(after.find((o) => o.id === content.id)).toMatchObject(content);
      }
      await resetDatabase();
      await storeAndEvaluate(structuredClone(BASE));
    }
    // Every outcome was exercised in earnest.
    expect(failures).toBeGreaterThan(100);
    expect(successes).toBeGreaterThan(1000);
    expect(refusals).toBeGreaterThan(300);
  }, 600_000);
});
