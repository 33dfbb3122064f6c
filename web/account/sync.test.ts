import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { CycleService } from '../data/cycles';
import { prng, randomHistory, reference } from '../core/reference-model';
import type { Observation } from '../core/records';
import { db } from '../data/db';
import { AuthClient } from './auth';
import { CryptoService } from './crypto';
import { nodeOpen, nodeVectors } from './crypto-vectors';
import { setNotifier } from './notify';
import { mergeAfterSignIn, syncService } from './sync';
import { FakeService, jsonAnswer, textAnswer } from './test-service';
import { installMemoryStorage, type MemoryStorage } from '../data/test-storage';

let service: FakeService;
let local: MemoryStorage;
let notices: [string, string][];
const KEY = () => nodeVectors().keyBase64;
const OTHER_KEY = Buffer.alloc(32, 9).toString('base64');
const T1 = '2026-01-01T08:00:00.000Z';
const T2 = '2026-01-01T09:00:00.000Z';

beforeEach(async () => {
  ({ local } = installMemoryStorage());
  service = new FakeService();
  notices = [];
  setNotifier((m, k) => notices.push([m, k]));
  CryptoService.clearKey();
  AuthClient.state = { loggedIn: true, email: 'ana@example.org', firstName: 'Ana', userId: '1', emailVerified: true };
  await db.transaction('rw', db.observations, db.cycles, db.settings, async () => {
    await db.observations.clear();
    await db.cycles.clear();
    await db.settings.clear();
  });
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function seed(observations: Observation[]): Promise<void> {
  await db.observations.bulkAdd(observations);
  await CycleService.evaluateCycles();
}
/** Lets database work started by a timer run to its end (IndexedDB here runs on real macrotasks). */
async function settle(): Promise<void> {
  for (let i = 0; i < 40; i++) await new Promise((resolve) => setImmediate(resolve));
}
const byDate = async () => Object.fromEntries((await db.observations.orderBy('date').toArray()).map((o) => [o.date, o]));
const sealed = async (doc: unknown, key = KEY()) => ({ e2e: true, encryptedData: await CryptoService.encryptWithKey(JSON.stringify(doc), key), updatedAt: T2 });

describe('upload', () => {
  test('sealed with the account key; the share copy only with a share key, and without notes', async () => {
    local.setItem('e2eKey', KEY());
    await seed([{ date: '2026-01-05', bleeding: 'H', notes: 'private', intercourse: true }]);
    await db.settings.put({ id: 1, defaultView: 'calendar' });
    const store = service.withCopyStore();

    await syncService.upload(0);
    let body = JSON.parse(service.made('POST /api/sync/upload')[0]!.body!);
    expect(Object.keys(body)).toEqual(['encryptedData']);
    const snapshot = JSON.parse(nodeOpen(body.encryptedData, KEY()));
    expect(Object.keys(snapshot)).toEqual(['observations', 'cycles', 'settings']);
    expect(snapshot.observations[0]).toMatchObject({ date: '2026-01-05', notes: 'private', id: expect.any(Number), stamp: 'red' });
    expect(snapshot.settings).toEqual({ id: 1, defaultView: 'calendar' });
    expect(local.getItem('lastSyncTime')).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    local.setItem('shareKey', OTHER_KEY);
    await syncService.upload(0);
    body = JSON.parse(service.made('POST /api/sync/upload')[1]!.body!);
    const share = JSON.parse(nodeOpen(body.shareData, OTHER_KEY));
    expect(Object.keys(share)).toEqual(['firstName', 'observations', 'cycles']);
    expect(share.firstName).toBe('Ana');
    expect(share.observations[0]).not.toHaveProperty('notes');
    expect(share.observations[0].intercourse).toBe(true);
    expect(JSON.stringify(store.copy())).not.toContain('private');
  });

  test('without a key: plain fields, settings left out when there is none, no share copy', async () => {
    local.setItem('shareKey', OTHER_KEY);
    await seed([{ date: '2026-01-05', bleeding: 'H' }]);
    service.withCopyStore();
    await syncService.upload(0);
    const body = JSON.parse(service.made('POST /api/sync/upload')[0]!.body!);
    expect(Object.keys(body)).toEqual(['observations', 'cycles']);
  });

  test('signed out: nothing is sent and a scheduled retry is cancelled', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    service.on('POST /api/sync/upload', () => 'network' as const);
    await expect(syncService.upload(0)).rejects.toThrow('Failed to fetch');
    expect(vi.getTimerCount()).toBe(1);
    AuthClient.state = { loggedIn: false };
    await syncService.upload(0);
    expect(vi.getTimerCount()).toBe(0);
    expect(service.made('POST /api/sync/upload')).toHaveLength(1);
    expect(local.getItem('syncPending')).toBe('true');
  });

  test('retries after 2, 5 and 15 s on one timer, then gives up; flushing later sends and reports', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    let online = false;
    service.on('POST /api/sync/upload', () => (online ? jsonAnswer({ ok: true }) : jsonAnswer({ error: 'Service unavailable' }, 503)));
    const attemptsAt = () => service.made('POST /api/sync/upload').length;

    await expect(syncService.upload(0)).rejects.toThrow('Service unavailable');
    expect(local.getItem('syncPending')).toBe('true');
    for (const [wait, attempts] of [[1999, 1], [1, 2], [4999, 2], [1, 3], [14_999, 3], [1, 4], [60_000, 4]] as const) {
      await vi.advanceTimersByTimeAsync(wait);
      await settle();
      expect(attemptsAt(), `after ${wait} ms more`).toBe(attempts);
      expect(vi.getTimerCount()).toBeLessThanOrEqual(1);
    }
    expect(vi.getTimerCount()).toBe(0);
    expect(local.getItem('syncPending')).toBe('true');
    expect(notices).toEqual([]);

    online = true;
    await syncService.flushPending();
    expect(attemptsAt()).toBe(5);
    expect(local.getItem('syncPending')).toBeNull();
    expect(notices).toEqual([['Data synced successfully', 'success']]);
    await syncService.flushPending(); // nothing pending: nothing sent
    expect(attemptsAt()).toBe(5);
  });

  test('a new failing upload from outside restarts the schedule; a retry reads the data of its moment', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    service.on('POST /api/sync/upload', () => 'network' as const);
    await expect(syncService.upload(0)).rejects.toThrow();
    await vi.advanceTimersByTimeAsync(2000); // attempt 1 fails, attempt 2 due in 5 s
    await settle();
    await seed([{ date: '2026-02-01' }]);
    await expect(syncService.upload(0)).rejects.toThrow(); // back to a 2 s wait
    expect(vi.getTimerCount()).toBe(1);
    service.on('POST /api/sync/upload', () => jsonAnswer({ ok: true }));
    await vi.advanceTimersByTimeAsync(2000);
    await settle();
    const bodies = service.made('POST /api/sync/upload').map((r) => JSON.parse(r.body!).observations.length);
    expect(bodies).toEqual([0, 0, 1, 1]);
    expect(local.getItem('syncPending')).toBeNull();
  });

  test('a stored key that cannot be used fails at once: no pending mark, no retry', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    local.setItem('e2eKey', 'corrupt!');
    await expect(syncService.upload(0)).rejects.toThrow('No encryption key available');
    expect(service.requests).toEqual([]);
    expect(local.getItem('syncPending')).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('reading the server copy', () => {
  const doc = { observations: [{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }], cycles: [], settings: null };
  test.each<[string, () => Promise<Response | 'network'> | Response | 'network', boolean, string | RegExp]>([
    ['service error with text', () => jsonAnswer({ error: 'Storage offline' }, 500), false, 'Storage offline'],
    ['service error that is not JSON', () => textAnswer('<h1>502</h1>', 502), false, 'Could not read server data'],
    ['no network', () => 'network', false, 'Failed to fetch'],
    ['success that is not JSON', () => textAnswer('<html>', 200), false, 'Could not read server data'],
    ['success that is a list', () => jsonAnswer([doc]), false, 'Could not read server data'],
    ['observations that are not a list', () => jsonAnswer({ ...doc, observations: 'x' }), false, 'Could not read server data'],
    ['an observation that is not a record', () => jsonAnswer({ ...doc, observations: [5] }), false, 'Could not read server data'],
    ['an observation without a date', () => jsonAnswer({ ...doc, observations: [{ bleeding: 'H' }] }), false, 'Could not read server data'],
    ['a cycle that is not a record', () => jsonAnswer({ ...doc, cycles: ['2026-01-01'] }), false, 'Could not read server data'],
    ['settings that are not a record', () => jsonAnswer({ ...doc, settings: 'dark' }), false, 'Could not read server data'],
    ['a sealed copy and no key', async () => jsonAnswer(await sealed(doc)), false, 'Please sign out and back in to access your encrypted data'],
    ['a sealed copy that is not sealed text', () => jsonAnswer({ e2e: true, encryptedData: 'plain text', updatedAt: T2 }), true, 'Invalid encrypted data format'],
    ['a sealed copy that is missing', () => jsonAnswer({ e2e: true, updatedAt: T2 }), true, 'Invalid encrypted data format'],
    ['a sealed copy under another key', async () => jsonAnswer(await sealed(doc, OTHER_KEY)), true, /operation/i],
    ['a sealed copy holding no JSON', async () => jsonAnswer({ e2e: true, encryptedData: await CryptoService.encryptWithKey('{oops', KEY()) }), true, 'Could not read server data'],
  ])('%s: comparison, merge and download fail and write nothing', async (_name, answer, withKey, message) => {
    if (withKey) local.setItem('e2eKey', KEY());
    await seed([{ date: '2026-01-04', mucusStretch: '10', updatedAt: T1 }]);
    const before = await byDate();
    const cyclesBefore = await db.cycles.toArray();
    service.on('GET /api/sync/download', answer);
    service.on('POST /api/sync/upload', () => jsonAnswer({ ok: true }));
    await expect(syncService.diffWithServer()).rejects.toThrow(message);
    await expect(syncService.mergeWithServer()).rejects.toThrow(message);
    await expect(syncService.download()).rejects.toThrow(message);
    expect(await byDate()).toEqual(before);
    expect(await db.cycles.toArray()).toEqual(cyclesBefore);
    expect(service.made('POST /api/sync/upload')).toEqual([]);
    expect(local.getItem('lastSyncTime')).toBeNull();
  });

  test('damaged records that can be placed are kept as they are; the engine leaves them out of cycles', async () => {
    service.on('GET /api/sync/download', () => jsonAnswer({
      observations: [{ date: '2026-02-30', bleeding: 'H' }, { date: '2026-01-05', bleeding: 'Q', mucusCharacteristics: 'K' }, { date: '2026-01-06' }],
      cycles: [{ startDate: 5 }], updatedAt: T2,
    }));
    await syncService.download();
    const stored = await byDate();
    expect(Object.keys(stored)).toEqual(['2026-01-05', '2026-01-06', '2026-02-30']);
    expect(stored['2026-02-30']!.cycleId).toBeUndefined();
    expect((await db.cycles.toArray()).map((c) => c.startDate)).toEqual(['2026-01-05']);
  });
});

describe('merge', () => {
  async function serverHas(observations: Observation[], withKey = true): Promise<void> {
    const doc = { observations, cycles: [{ id: 77, startDate: '2000-01-01' }], settings: { id: 1, defaultView: 'calendar' } };
    const store = service.withCopyStore();
    store.set(withKey ? await sealed(doc) : { ...doc, updatedAt: T2 });
  }

  test.each<[string, Observation[], Observation[], Record<string, Partial<Observation>>, { pulled: number; pushed: number; uploads: number }]>([
    ['same day changed on both, server newer: replaced, local id kept',
      [{ date: '2026-01-05', bleeding: 'H', notes: 'mine', updatedAt: T1 }], [{ id: 500, date: '2026-01-05', bleeding: 'L', updatedAt: T2 }],
      { '2026-01-05': { bleeding: 'L', notes: undefined, updatedAt: T2 } }, { pulled: 1, pushed: 0, uploads: 0 }],
    ['newer local record: stays and is uploaded',
      [{ date: '2026-01-05', bleeding: 'H', updatedAt: T2 }], [{ date: '2026-01-05', bleeding: 'L', updatedAt: T1 }],
      { '2026-01-05': { bleeding: 'H' } }, { pulled: 0, pushed: 1, uploads: 1 }],
    ['equal updatedAt with different content: the device\'s record stays and goes up',
      [{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }], [{ date: '2026-01-05', bleeding: 'L', updatedAt: T1 }],
      { '2026-01-05': { bleeding: 'H' } }, { pulled: 0, pushed: 1, uploads: 1 }],
    ['server record without updatedAt never replaces',
      [{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }], [{ date: '2026-01-05', bleeding: 'L' }],
      { '2026-01-05': { bleeding: 'H' } }, { pulled: 0, pushed: 1, uploads: 1 }],
    ['local record without updatedAt is replaced',
      [{ date: '2026-01-05', bleeding: 'H' }], [{ date: '2026-01-05', bleeding: 'L', updatedAt: T1 }],
      { '2026-01-05': { bleeding: 'L' } }, { pulled: 1, pushed: 0, uploads: 0 }],
    ['only stamp, cycleId, updatedAt differ; notes differ only in white space: in sync',
      [{ date: '2026-01-05', bleeding: 'H', notes: 'tired', updatedAt: T1 }], [{ date: '2026-01-05', bleeding: 'H', notes: ' tired\n', stamp: 'green', cycleId: 9, updatedAt: T2 }],
      { '2026-01-05': { notes: 'tired', updatedAt: T1, stamp: 'red' } }, { pulled: 0, pushed: 0, uploads: 0 }],
    ['a day deleted here comes back',
      [{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }], [{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }, { date: '2026-01-06', bleeding: 'M', updatedAt: T1 }],
      { '2026-01-06': { bleeding: 'M' } }, { pulled: 1, pushed: 0, uploads: 0 }],
  ])('%s', async (_name, mine, theirs, expected, counts) => {
    local.setItem('e2eKey', KEY());
    await seed(mine);
    const idsBefore = Object.fromEntries(Object.entries(await byDate()).map(([d, o]) => [d, o.id]));
    await serverHas(theirs);
    const result = await syncService.mergeWithServer();
    expect(result).toEqual({ pulled: counts.pulled, pushed: counts.pushed, inSync: counts.pulled + counts.pushed === 0 });
    expect(service.made('POST /api/sync/upload')).toHaveLength(counts.uploads);
    const after = await byDate();
    for (const [date, fields] of Object.entries(expected)) {
      for (const [k, v] of Object.entries(fields)) expect((after[date] as unknown as Record<string, unknown>)[k], `${date}.${k}`).toEqual(v);
      if (idsBefore[date] !== undefined) expect(after[date]!.id).toBe(idsBefore[date]);
    }
    // Cycles come from the engine, never from the copy; settings are left alone.
    expect((await db.cycles.toArray()).some((c) => c.startDate === '2000-01-01')).toBe(false);
    expect(await db.settings.get(1)).toBeUndefined();
    expect(local.getItem('lastSyncTime')).not.toBeNull();
  });

  test('"Clear All Data" then a merge brings every server day back', async () => {
    local.setItem('e2eKey', KEY());
    const history = randomHistory(prng(3), 90).map((o) => ({ ...o, updatedAt: T1 }));
    await seed(history);
    service.withCopyStore();
    await syncService.upload(0);
    await db.observations.clear();
    await db.cycles.clear();
    const result = await syncService.mergeWithServer();
    expect(result).toEqual({ pulled: history.length, pushed: 0, inSync: false });
    expect(Object.keys(await byDate())).toEqual(history.map((o) => o.date));
  });

  test('no server copy: with nothing here in sync; otherwise everything goes up', async () => {
    service.withCopyStore();
    expect(await syncService.mergeWithServer()).toEqual({ pulled: 0, pushed: 0, inSync: true });
    expect(await syncService.diffWithServer()).toEqual({ hasServerData: false, onlyLocal: [], onlyServer: [], changed: [], inSync: true, riskOfLocalLoss: false, localCount: 0, serverCount: 0 });
    await seed([{ date: '2026-01-06' }, { date: '2026-01-05' }]);
    expect((await syncService.diffWithServer()).onlyLocal).toEqual(['2026-01-05', '2026-01-06']);
    expect(await syncService.mergeWithServer()).toEqual({ pulled: 0, pushed: 2, inSync: false });
    expect(await syncService.diffWithServer()).toMatchObject({ hasServerData: true, inSync: true, serverCount: 2, serverUpdatedAt: expect.any(String) });
  });

  test('signed in without a key: plain copies are read; a sealed copy cannot be', async () => {
    await serverHas([{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }], false);
    expect((await syncService.mergeWithServer()).pulled).toBe(1);
    await serverHas([{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }], true);
    await expect(syncService.mergeWithServer()).rejects.toThrow('Please sign out and back in to access your encrypted data');
  });

  test('not signed in: nothing is asked', async () => {
    AuthClient.state = { loggedIn: false };
    expect(await syncService.mergeWithServer()).toEqual({ pulled: 0, pushed: 0, inSync: true });
    expect(service.requests).toEqual([]);
  });

  test('an upload failing after the merge wrote keeps what was written and fails the merge', async () => {
    await seed([{ date: '2026-01-04', updatedAt: T2 }]);
    await serverHas([{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }], false);
    service.on('POST /api/sync/upload', () => jsonAnswer({ error: 'Quota exceeded' }, 413));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await expect(syncService.mergeWithServer()).rejects.toThrow('Quota exceeded');
    expect(Object.keys(await byDate())).toEqual(['2026-01-04', '2026-01-05']);
  });

  test('the sign-in merge reports what it did, once, and never fails', async () => {
    await seed([{ date: '2026-01-04', updatedAt: T2 }]);
    await serverHas([{ date: '2026-01-05', updatedAt: T1 }], false);
    await mergeAfterSignIn();
    await mergeAfterSignIn();
    service.on('GET /api/sync/download', () => 'network' as const);
    await mergeAfterSignIn();
    expect(notices).toEqual([['Synced this device with your account', 'success']]);
  });

  test('random local and server histories: no day lost, cycles and stamps as a fresh evaluation', async () => {
    const rnd = prng(99);
    for (let run = 0; run < 6; run++) {
      await db.observations.clear();
      await db.cycles.clear();
      const stamp = () => new Date(Date.UTC(2026, 0, 1) + Math.floor(rnd() * 4) * 3_600_000).toISOString();
      const mine = randomHistory(rnd, 120, '2025-06-01').filter(() => rnd() < 0.7).map((o) => ({ ...o, updatedAt: stamp() }));
      const theirs = randomHistory(rnd, 120, '2025-06-01').filter(() => rnd() < 0.7).map((o) => (rnd() < 0.9 ? { ...o, updatedAt: stamp() } : o));
      await seed(mine);
      await serverHas(theirs, false);
      await syncService.mergeWithServer();
      const after = await db.observations.orderBy('date').toArray();
      const dates = new Set(after.map((o) => o.date));
      for (const o of [...mine, ...theirs]) expect(dates.has(o.date)).toBe(true);
      const ref = reference(after);
      const cycles = await CycleService.getAll();
      expect(cycles.map(({ startDate, endDate, length, peakDay }) => ({ startDate, endDate, length, peakDay })))
        .toEqual(ref.cycles.map(({ startDate, endDate, length, peakDay }) => ({ startDate, endDate, length, peakDay })));
      for (const o of after) expect(o.stamp, o.date).toBe(ref.days.get(o.date)!.stamp);
    }
  }, 60_000);
});

describe('download', () => {
  test('replaces observations and cycles; settings only when the copy has them (written with id 1)', async () => {
    await seed([{ date: '2026-01-01', bleeding: 'H' }]);
    await db.settings.put({ id: 1, defaultView: 'chart', theme: 'dark' });
    service.on('GET /api/sync/download', () => jsonAnswer({
      observations: [{ id: 9, date: '2026-01-05', bleeding: 'M' }, { id: 10, date: '2026-01-06', bleeding: 'M' }],
      cycles: [{ id: 40, startDate: '2026-01-05' }], updatedAt: T2,
    }));
    expect(await syncService.download()).toEqual({ observations: 2, cycles: 1 });
    expect(Object.keys(await byDate())).toEqual(['2026-01-05', '2026-01-06']);
    const cycles = await db.cycles.toArray();
    expect(cycles).toHaveLength(1);
    expect(Object.values(await byDate()).every((o) => o.cycleId === cycles[0]!.id)).toBe(true);
    expect(await db.settings.get(1)).toEqual({ id: 1, defaultView: 'chart', theme: 'dark' });

    service.on('GET /api/sync/download', () => jsonAnswer({ observations: [], cycles: [], settings: { id: 5, defaultView: 'calendar' }, updatedAt: T2 }));
    await syncService.download();
    expect(await db.settings.toArray()).toEqual([{ id: 1, defaultView: 'calendar' }]);

    service.on('GET /api/sync/download', () => jsonAnswer({ error: 'none' }, 404));
    await expect(syncService.download()).rejects.toThrow('No synced data found. Sync your data first.');
  });
});
