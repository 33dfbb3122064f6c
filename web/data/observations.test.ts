import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Observation } from '../core/records';
import { db } from './db';
import { ObservationService, StaleDayError } from './observations';

beforeEach(async () => {
  await db.transaction('rw', db.observations, db.cycles, db.settings, async () => {
    await Promise.all([db.observations.clear(), db.cycles.clear(), db.settings.clear()]);
  });
});
afterEach(() => {
  vi.useRealTimers();
});

const stored = (date: string) => db.observations.where('date').equals(date).first();

describe('save', () => {
  test('over an existing date keeps the id and replaces content field by field', async () => {
    await ObservationService.save({ date: '2025-03-01', bleeding: 'L', brown: true, notes: 'first', intercourse: true, isPeakDay: false });
    const before = await stored('2025-03-01');

    // A new-observation sheet carries no id; fields it does not carry stay as stored.
    await ObservationService.save({ date: '2025-03-01', bleeding: 'VL', notes: 'second' });
    const after = await stored('2025-03-01');

    expect(after?.id).toBe(before?.id);
    expect(after).toMatchObject({ bleeding: 'VL', notes: 'second', brown: true, intercourse: true, isPeakDay: false });
    expect(await db.observations.count()).toBe(1);
  });

  test('a field carried without a value is removed from the stored record', async () => {
    await ObservationService.save({ date: '2025-03-02', mucusStretch: '10', mucusCharacteristics: ['C', 'K'], brown: true, notes: 'n' });
    await ObservationService.save({
      date: '2025-03-02',
      mucusStretch: '10',
      mucusCharacteristics: undefined,
      brown: undefined,
      notes: undefined,
    });
    const record = await stored('2025-03-02');
    expect(record).toBeDefined();
    for (const field of ['mucusCharacteristics', 'brown', 'notes']) expect(Object.hasOwn(record!, field)).toBe(false);
    expect(record?.mucusStretch).toBe('10');
  });

  test('a new record keeps absent fields absent and gets an id from the database', async () => {
    await ObservationService.save({ date: '2025-03-03', bleeding: 'H', notes: undefined, id: 999 });
    const record = await stored('2025-03-03');
    expect(Object.hasOwn(record!, 'notes')).toBe(false);
    expect(record?.id).not.toBe(999);
  });

  test("sets stamp and updatedAt on the caller's record; updatedAt renews even without a change", async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-03-04T10:00:00.000Z'));
    const first: Observation = { date: '2025-03-04', bleeding: 'M' };
    await ObservationService.save(first);
    expect(first.updatedAt).toBe('2025-03-04T10:00:00.000Z');
    expect(typeof first.stamp).toBe('string');

    vi.setSystemTime(new Date('2025-03-05T11:30:15.250Z'));
    await ObservationService.save({ date: '2025-03-04', bleeding: 'M' });
    expect((await stored('2025-03-04'))?.updatedAt).toBe('2025-03-05T11:30:15.250Z');
  });

  test('two saves of the same new date started together both succeed; the later content wins', async () => {
    const results = await Promise.allSettled([
      ObservationService.save({ date: '2025-03-06', bleeding: 'L', notes: 'earlier' }),
      ObservationService.save({ date: '2025-03-06', bleeding: 'H', notes: 'later' }),
    ]);
    expect(results.map((r) => r.status)).toEqual(['fulfilled', 'fulfilled']);
    const rows = await db.observations.where('date').equals('2025-03-06').toArray();
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ bleeding: 'H', notes: 'later' });
  });

  test.each([[''], ['2025-02-30'], ['not a date'], [undefined]])('refuses a record with date %j and writes nothing', async (date) => {
    await expect(ObservationService.save({ date } as unknown as Observation)).rejects.toThrow(/valid date/);
    expect(await db.observations.count()).toBe(0);
  });
});

test('the date index is unique: a second record for a stored date is refused', async () => {
  await db.observations.add({ date: '2025-04-01', bleeding: 'H' });
  await expect(db.observations.add({ date: '2025-04-01', bleeding: 'L' })).rejects.toMatchObject({ name: 'ConstraintError' });
  expect(await db.observations.count()).toBe(1);
});

describe('reads', () => {
  beforeEach(async () => {
    await db.observations.bulkAdd([
      { date: '2025-02-28', cycleId: 1 },
      { date: '2025-03-31', cycleId: 2 },
      { date: '2025-03-01', cycleId: 2 },
      { date: '2025-03-15', cycleId: 2 },
      { date: '2025-04-01', cycleId: 3 },
    ]);
  });

  test('getRange includes both end days, ordered by date', async () => {
    expect((await ObservationService.getRange('2025-03-01', '2025-03-31')).map((o) => o.date)).toEqual([
      '2025-03-01',
      '2025-03-15',
      '2025-03-31',
    ]);
    expect(await ObservationService.getRange('2025-03-31', '2025-03-01')).toEqual([]);
  });

  test('getAll, getByCycle and getByDate', async () => {
    expect((await ObservationService.getAll()).map((o) => o.date)).toEqual([
      '2025-02-28',
      '2025-03-01',
      '2025-03-15',
      '2025-03-31',
      '2025-04-01',
    ]);
    expect((await ObservationService.getByCycle(2)).map((o) => o.date)).toEqual(['2025-03-01', '2025-03-15', '2025-03-31']);
    expect((await ObservationService.getByDate('2025-03-15'))?.cycleId).toBe(2);
    expect(await ObservationService.getByDate('2025-03-16')).toBeUndefined();
  });
});

test('delete removes the record of that date and leaves the others', async () => {
  await db.observations.bulkAdd([
    { date: '2025-05-01', bleeding: 'H' },
    { date: '2025-05-02', bleeding: 'M' },
  ]);
  await ObservationService.delete('2025-05-01');
  await ObservationService.delete('2025-05-09');
  expect((await db.observations.toArray()).map((o) => o.date)).toEqual(['2025-05-02']);
});

describe('a write meant for the day the sheet showed', () => {
  const shown: Observation = { date: '2025-06-01', notes: 'seen', updatedAt: '2025-06-01T08:00:00.000Z' };
  test.each([
    ['save, the day unchanged', 'save', shown, true],
    ['save, the day edited elsewhere', 'save', { ...shown, notes: 'edited elsewhere', updatedAt: '2025-06-01T09:00:00.000Z' }, false],
    ['save of a new day, recorded elsewhere meanwhile', 'save', undefined, false],
    ['delete, the day unchanged', 'delete', shown, true],
    ['delete, the day edited elsewhere', 'delete', { ...shown, bleeding: 'H' }, false],
  ] as const)('%s', async (_name, kind, expectedStored, written) => {
    await db.observations.add({ ...shown, stamp: 'red' });
    const before = await stored(shown.date);
    const write =
      kind === 'save'
        ? ObservationService.save({ date: shown.date, notes: 'mine' }, { stored: expectedStored })
        : ObservationService.delete(shown.date, { stored: expectedStored });
    if (written) {
      await write;
      expect(await stored(shown.date)).not.toEqual(before);
    } else {
      const error = await write.catch((e: unknown) => e);
      expect(error).toBeInstanceOf(StaleDayError);
      expect((error as StaleDayError).stored?.notes).toBe('seen');
      expect(await stored(shown.date)).toEqual(before);
      expect(await db.settings.count()).toBe(0);
    }
  });
});

test('recomputeAllStamps writes a stamp on every record', async () => {
  await db.observations.bulkAdd([{ date: '2025-06-01', bleeding: 'H' }, { date: '2025-06-02' }]);
  await ObservationService.recomputeAllStamps();
  for (const o of await db.observations.toArray()) expect(typeof o.stamp).toBe('string');
});

describe('stamps and deletions that other devices learn of', () => {
  const deletedDays = async () =>
    ((await db.table('settings').get('deletedDays')) as { deleted: { date: string; at: string }[] } | undefined)?.deleted ?? [];

  test.each<[string, string | undefined, boolean]>([
    ['the clock ahead of the stored stamp: now', '2000-01-01T00:00:00.000Z', false],
    ['the clock behind the stored stamp (another device ran ahead): 1 ms after it', '2999-01-01T00:00:00.000Z', true],
    ['a new day: now', undefined, false],
  ])('an edit is stamped later than what it edits: %s', async (_name, storedAt, after) => {
    if (storedAt) await db.observations.add({ date: '2025-03-01', bleeding: 'H', updatedAt: storedAt });
    const record = { date: '2025-03-01', bleeding: 'L' as const };
    const before = Date.now();
    await ObservationService.save(record);
    const saved = (await stored('2025-03-01'))!.updatedAt!;
    if (after) expect(saved).toBe('2999-01-01T00:00:00.001Z');
    else expect(Date.parse(saved)).toBeGreaterThanOrEqual(before);
    if (storedAt) expect(saved > storedAt).toBe(true);
  });

  test('delete records the day with a time after its record; saving the day again removes it; both leave no evaluation pending', async () => {
    await ObservationService.save({ date: '2025-03-01', bleeding: 'H' });
    await ObservationService.save({ date: '2025-03-02', bleeding: 'H' });
    const savedAt = (await stored('2025-03-01'))!.updatedAt!;
    await ObservationService.delete('2025-03-01');
    await ObservationService.delete('2025-03-09'); // nothing there: nothing recorded
    const [deletion, ...rest] = await deletedDays();
    expect(rest).toEqual([]);
    expect(deletion!.date).toBe('2025-03-01');
    expect(deletion!.at > savedAt).toBe(true);
    await ObservationService.save({ date: '2025-03-01', bleeding: 'L' });
    expect(await deletedDays()).toEqual([]);
    expect((await stored('2025-03-01'))!.updatedAt! > deletion!.at).toBe(true);
    expect(await db.settings.get(2)).toBeUndefined();
  });
});
