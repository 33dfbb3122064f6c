import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { CycleService } from './cycles';
import { db, isEvaluationPending, onDatabaseUnavailable, recoverFrom, reopenDatabase } from './db';
import { ObservationService } from './observations';
import { evaluateWithRetry } from './repair';
import { DerivedDataError } from './storage-errors';

beforeEach(async () => {
  await db.transaction('rw', db.observations, db.cycles, db.settings, async () => {
    await Promise.all([db.observations.clear(), db.cycles.clear(), db.settings.clear()]);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
});

const failure = () => Object.assign(new Error('Transaction aborted'), { name: 'AbortError' });

describe('the pending-evaluation marker', () => {
  test('a save whose evaluation fails keeps the day, leaves the marker, and the next evaluation repairs', async () => {
    await ObservationService.save({ date: '2025-03-01', bleeding: 'M' });
    expect(await isEvaluationPending()).toBe(false);

    vi.spyOn(CycleService, 'evaluateCycles').mockRejectedValueOnce(failure());
    const error = await ObservationService.save({ date: '2025-03-02', bleeding: 'L' }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(DerivedDataError);
    const stored = await ObservationService.getByDate('2025-03-02');
    expect(stored).toMatchObject({ bleeding: 'L' });
    expect(stored?.cycleId).toBeUndefined();
    expect(await isEvaluationPending()).toBe(true);

    vi.restoreAllMocks();
    expect(await evaluateWithRetry([])).toEqual({ ok: true, behind: false });
    expect(await isEvaluationPending()).toBe(false);
    expect((await ObservationService.getByDate('2025-03-02'))?.cycleId).toBe((await CycleService.getAll())[0]?.id);
  });

  test('a delete marks it too, and the settings record is not touched by it', async () => {
    await db.settings.put({ id: 1, defaultView: 'calendar' });
    await ObservationService.save({ date: '2025-03-01', bleeding: 'M' });
    vi.spyOn(CycleService, 'evaluateCycles').mockRejectedValueOnce(failure());
    await expect(ObservationService.delete('2025-03-01')).rejects.toBeInstanceOf(DerivedDataError);
    expect(await isEvaluationPending()).toBe(true);
    expect(await db.settings.get(1)).toEqual({ id: 1, defaultView: 'calendar' });
  });
});

describe('evaluateWithRetry', () => {
  test('retries a failing evaluation and succeeds', async () => {
    const spy = vi.spyOn(CycleService, 'evaluateCycles').mockRejectedValueOnce(failure());
    expect(await evaluateWithRetry([0, 0])).toEqual({ ok: true, behind: false });
    expect(spy).toHaveBeenCalledTimes(2);
  });

  test('a persistent failure is reported, with whether stamps are behind', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(CycleService, 'evaluateCycles').mockRejectedValueOnce(failure());
    await ObservationService.save({ date: '2025-03-01', bleeding: 'M' }).catch(() => undefined);
    const spy = vi.spyOn(CycleService, 'evaluateCycles').mockRejectedValue(failure());
    spy.mockClear();
    const result = await evaluateWithRetry([0, 0]);
    expect(result).toMatchObject({ ok: false, behind: true });
    expect(spy).toHaveBeenCalledTimes(3);
  });
});

describe('a lost connection', () => {
  test('is reopened after a call fails with it, and the next save works', async () => {
    await ObservationService.save({ date: '2025-03-01', bleeding: 'M' });
    const before = db.backendDB();
    // The connection dies under Dexie, as when the database server goes away.
    before.close();
    await recoverFrom(Object.assign(new Error('Connection to Indexed Database server lost'), { name: 'UnknownError' }));
    expect(db.backendDB()).not.toBe(before);
    await ObservationService.save({ date: '2025-03-02', bleeding: 'L' });
    expect(await db.observations.count()).toBe(2);
  });

  test('other failures do not reopen', async () => {
    await db.settings.get(1);
    const before = db.backendDB();
    await recoverFrom(failure());
    expect(db.backendDB()).toBe(before);
  });

  test('when reopening fails the listeners hear it once', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const heard = vi.fn();
    const off = onDatabaseUnavailable(heard);
    vi.spyOn(db, 'open').mockRejectedValueOnce(new Error('no server'));
    const [a, b] = await Promise.all([reopenDatabase(), reopenDatabase()]);
    off();
    expect([a, b]).toEqual([false, false]);
    expect(heard).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
    expect(await reopenDatabase()).toBe(true);
    expect(await db.observations.count()).toBe(0);
  });
});
