import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { CycleService } from '../data/cycles';
import { prng, randomHistory, reference } from '../core/reference-model';
import type { Observation } from '../core/records';
import { db } from '../data/db';
import { ObservationService } from '../data/observations';
import { clearChartData } from '../data/sync-store';
import { AuthClient, isOffline, onSessionEnded } from './auth';
import { CryptoService } from './crypto';
import { nodeOpen, nodeVectors } from './crypto-vectors';
import { setNotifier } from './notify';
import { HOLD_MESSAGES, mergeAfterSignIn, onSyncChange, syncHold, syncService, uploadAfterLocalChange } from './sync';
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
  // As a rule a device that holds the key and has merged with account 1 before.
  local.setItem('e2eKey', KEY());
  local.setItem('mergedAccount', '1');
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
const realSetTimeout = globalThis.setTimeout;
/** Lets database and cipher work started by a timer run to its end (they run on real macrotasks and threads). */
async function settle(): Promise<void> {
  for (let i = 0; i < 40; i++) await new Promise((resolve) => setImmediate(resolve));
}
/** Waits in real time (up to 10 s) until `done` holds: work started by a fake timer ends on a loaded machine too. */
async function until(done: () => boolean): Promise<void> {
  for (let waited = 0; !done() && waited < 10_000; waited += 10) await new Promise((resolve) => realSetTimeout(resolve, 10));
}
const byDate = async () => Object.fromEntries((await db.observations.orderBy('date').toArray()).map((o) => [o.date, o]));
const sealed = async (doc: unknown, key = KEY()) => ({
  e2e: true,
  encryptedData: await CryptoService.encryptWithKey(JSON.stringify(doc), key),
  updatedAt: T2,
});
/** The document sealed in an upload's body. */
const uploaded = (n: number) => JSON.parse(nodeOpen(JSON.parse(service.made('POST /api/sync/upload')[n]!.body!).encryptedData, KEY()));

describe('upload', () => {
  test('sealed with the account key, carrying the deleted days and the share key; the share copy only with a share key, and without notes', async () => {
    await seed([{ date: '2026-01-05', bleeding: 'H', notes: 'private', intercourse: true }]);
    await db.settings.put({ id: 1, defaultView: 'calendar' });
    const store = service.withCopyStore();

    await syncService.upload(0);
    let body = JSON.parse(service.made('POST /api/sync/upload')[0]!.body!);
    expect(Object.keys(body)).toEqual(['encryptedData']);
    const snapshot = JSON.parse(nodeOpen(body.encryptedData, KEY()));
    expect(Object.keys(snapshot)).toEqual(['observations', 'cycles', 'settings', 'deleted']);
    expect(snapshot.observations[0]).toMatchObject({ date: '2026-01-05', notes: 'private', id: expect.any(Number), stamp: 'red' });
    expect(snapshot.settings).toEqual({ id: 1, defaultView: 'calendar' });
    expect(local.getItem('lastSyncTime')).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    local.setItem('shareKey', OTHER_KEY);
    await ObservationService.delete('2026-01-05');
    await syncService.upload(0);
    expect(uploaded(1)).toMatchObject({
      observations: [],
      deleted: [{ date: '2026-01-05', at: expect.any(String) }],
      shareKey: OTHER_KEY,
      shareKeyAt: expect.any(String),
    });
    await seed([{ date: '2026-01-05', bleeding: 'H', notes: 'private', intercourse: true }]);
    await syncService.upload(0);
    body = JSON.parse(service.made('POST /api/sync/upload')[2]!.body!);
    const share = JSON.parse(nodeOpen(body.shareData, OTHER_KEY));
    expect(Object.keys(share)).toEqual(['firstName', 'observations', 'cycles']);
    expect(share.firstName).toBe('Ana');
    expect(share.observations[0]).not.toHaveProperty('notes');
    expect(share.observations[0].intercourse).toBe(true);
    expect(JSON.stringify(store.copy())).not.toContain('private');
  });

  test('never plain: with no key held nothing is sent, the hold says why', async () => {
    local.removeItem('e2eKey');
    local.setItem('shareKey', OTHER_KEY);
    await seed([{ date: '2026-01-05', bleeding: 'H', notes: 'private' }]);
    service.withCopyStore();
    expect(syncHold()).toBe('noKey');
    await expect(syncService.upload(0)).rejects.toThrow(HOLD_MESSAGES.noKey);
    await expect(syncService.mergeWithServer()).rejects.toThrow(HOLD_MESSAGES.noKey);
    await expect(syncService.replaceAccountCopy()).rejects.toThrow(HOLD_MESSAGES.noKey);
    uploadAfterLocalChange();
    await settle();
    expect(service.made('POST /api/sync/upload')).toEqual([]);
    expect(notices).toEqual([]);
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

    const store = service.withCopyStore();
    service.on('POST /api/sync/upload', () => (online ? jsonAnswer({ ok: true }) : jsonAnswer({ error: 'Service unavailable' }, 503)));
    await expect(syncService.upload(0)).rejects.toThrow('Service unavailable');
    expect(local.getItem('syncPending')).toBe('true');
    expect(local.getItem('e2eKey')).toBe(KEY()); // a 503 is no sign-out
    for (const [wait, attempts] of [
      [1999, 1],
      [1, 2],
      [4999, 2],
      [1, 3],
      [14_999, 3],
      [1, 4],
      [60_000, 4],
    ] as const) {
      await vi.advanceTimersByTimeAsync(wait);
      await settle();
      await until(() => attemptsAt() >= attempts);
      await settle();
      expect(attemptsAt(), `after ${wait} ms more`).toBe(attempts);
      expect(vi.getTimerCount()).toBeLessThanOrEqual(1);
    }
    expect(vi.getTimerCount()).toBe(0);
    expect(local.getItem('syncPending')).toBe('true');
    expect(notices).toEqual([]);

    // Flushing goes through a merge: the copy is read first, then the pending change goes up.
    online = true;
    store.set(await sealed({ observations: [], cycles: [], settings: null }));
    await syncService.flushPending();
    expect(service.made('GET /api/sync/download')).toHaveLength(1);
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
    await until(() => service.made('POST /api/sync/upload').length === 2);
    await settle();
    await seed([{ date: '2026-02-01' }]);
    await expect(syncService.upload(0)).rejects.toThrow(); // back to a 2 s wait
    expect(vi.getTimerCount()).toBe(1);
    service.on('POST /api/sync/upload', () => jsonAnswer({ ok: true }));
    await vi.advanceTimersByTimeAsync(2000);
    await until(() => service.made('POST /api/sync/upload').length === 4 && local.getItem('syncPending') === null);
    const bodies = [0, 1, 2, 3].map((n) => uploaded(n).observations.length);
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
  const UNREADABLE = HOLD_MESSAGES.unreadable;
  test.each<[string, () => Promise<Response | 'network'> | Response | 'network', boolean, string | RegExp, string | RegExp | undefined]>([
    ['service error with text', () => jsonAnswer({ error: 'Storage offline' }, 500), true, 'Storage offline', undefined],
    ['service error that is not JSON', () => textAnswer('<h1>502</h1>', 502), true, 'Could not read server data', undefined],
    ['no network', () => 'network', true, 'Failed to fetch', undefined],
    ['success that is not JSON', () => textAnswer('<html>', 200), true, 'Could not read server data', undefined],
    ['success that is a list', () => jsonAnswer([doc]), true, 'Could not read server data', undefined],
    ['observations that are not a list', () => jsonAnswer({ ...doc, observations: 'x' }), true, 'Could not read server data', undefined],
    ['a cycle that is not a record', () => jsonAnswer({ ...doc, cycles: ['2026-01-01'] }), true, 'Could not read server data', undefined],
    ['settings that are not a record', () => jsonAnswer({ ...doc, settings: 'dark' }), true, 'Could not read server data', undefined],
    [
      'a sealed copy and no key',
      async () => jsonAnswer(await sealed(doc)),
      false,
      'Please sign out and back in to access your encrypted data',
      HOLD_MESSAGES.noKey,
    ],
    [
      'a sealed copy that is not sealed text',
      () => jsonAnswer({ e2e: true, encryptedData: 'plain text', updatedAt: T2 }),
      true,
      UNREADABLE,
      undefined,
    ],
    ['a sealed copy that is missing', () => jsonAnswer({ e2e: true, updatedAt: T2 }), true, UNREADABLE, undefined],
    [
      'a sealed copy under another key (a previous password)',
      async () => jsonAnswer(await sealed(doc, OTHER_KEY)),
      true,
      UNREADABLE,
      undefined,
    ],
    [
      'a sealed copy holding no JSON',
      async () => jsonAnswer({ e2e: true, encryptedData: await CryptoService.encryptWithKey('{oops', KEY()) }),
      true,
      'Could not read server data',
      undefined,
    ],
  ])('%s: comparison, merge and download fail and write nothing', async (_name, answer, withKey, message, mergeMessage) => {
    if (!withKey) local.removeItem('e2eKey');
    await seed([{ date: '2026-01-04', mucusStretch: '10', updatedAt: T1 }]);
    const before = await byDate();
    const cyclesBefore = await db.cycles.toArray();
    service.on('GET /api/sync/download', answer);
    service.on('POST /api/sync/upload', () => jsonAnswer({ ok: true }));
    await expect(syncService.diffWithServer()).rejects.toThrow(message);
    await expect(syncService.mergeWithServer()).rejects.toThrow(mergeMessage ?? message);
    await expect(syncService.download()).rejects.toThrow(message);
    expect(await byDate()).toEqual(before);
    expect(await db.cycles.toArray()).toEqual(cyclesBefore);
    expect(service.made('POST /api/sync/upload')).toEqual([]);
    expect(local.getItem('lastSyncTime')).toBeNull();
  });

  test('records that fail the checks are skipped, never stored, and counted; updatedAt texts are brought to fixed width', async () => {
    const copy = {
      observations: [
        { date: '2026-02-30', bleeding: 'H' },
        { date: '2025-5-1' },
        'garbage',
        { bleeding: 'H' },
        { date: '2026-01-05', bleeding: 'Q' },
        { date: '2026-01-06', mucusStretch: '', frequency: null, updatedAt: '2026-01-06T10:00:00Z' },
        { date: '2026-01-07', bleeding: 'L' },
      ],
      cycles: [],
      settings: null,
    };
    const store = service.withCopyStore();
    store.set(await sealed(copy));
    expect((await syncService.diffWithServer()).refused).toBe(5);
    const result = await syncService.mergeWithServer();
    expect(result).toMatchObject({ pulled: 2, refused: 5 });
    const stored = await byDate();
    expect(Object.keys(stored)).toEqual(['2026-01-06', '2026-01-07']);
    expect(stored['2026-01-06']).not.toHaveProperty('mucusStretch');
    expect(stored['2026-01-06']!.updatedAt).toBe('2026-01-06T10:00:00.000Z');
    store.set(await sealed(copy));
    expect(await syncService.download()).toMatchObject({ refused: 5 });
    expect(Object.keys(await byDate())).toEqual(['2026-01-06', '2026-01-07']);
  });
});

describe("holds: the account's copy is never replaced by a device that has not seen it", () => {
  test('before its first merge a device keeps its saves; a failed merge keeps the hold; a merge lifts it', async () => {
    local.removeItem('mergedAccount');
    const store = service.withCopyStore();
    const sixty = randomHistory(prng(5), 60, '2025-10-01').map((o) => ({ ...o, updatedAt: T1 }));
    store.set(await sealed({ observations: sixty, cycles: [], settings: null }));
    const changes: number[] = [];
    onSyncChange(() => changes.push(1));
    expect(syncHold()).toBe('firstMerge');

    service.on('GET /api/sync/download', () => jsonAnswer({ error: 'Service unavailable' }, 503));
    await seed([{ date: '2026-01-05', bleeding: 'H', updatedAt: T2 }]);
    uploadAfterLocalChange(); // a save: a merge is tried instead of an upload
    await settle();
    await expect(syncService.upload(0)).rejects.toThrow(HOLD_MESSAGES.firstMerge);
    expect(service.made('POST /api/sync/upload')).toEqual([]);
    expect(syncHold()).toBe('firstMerge');

    service.on('GET /api/sync/download', () => jsonAnswer(store.copy()!));
    const result = await syncService.mergeWithServer();
    expect(result).toMatchObject({ pulled: sixty.filter((o) => o.date !== '2026-01-05').length, pushed: 1 });
    expect(syncHold()).toBeUndefined();
    expect(local.getItem('mergedAccount')).toBe('1');
    expect(uploaded(0).observations).toHaveLength(new Set([...sixty.map((o) => o.date), '2026-01-05']).size);
    expect(changes.length).toBeGreaterThan(0);
    // Remembered per account: another account on this device starts held again.
    AuthClient.state = { ...AuthClient.state, userId: '2' };
    expect(syncHold()).toBe('firstMerge');
  });

  test('registration-like: no copy yet, the first upload counts as the merge', async () => {
    local.removeItem('mergedAccount');
    service.withCopyStore();
    await seed([{ date: '2026-01-05' }]);
    expect(await syncService.mergeWithServer()).toMatchObject({ pulled: 0, pushed: 1 });
    expect(syncHold()).toBeUndefined();
  });

  test('a copy this device cannot open: held until she replaces it, or keeps it and pauses', async () => {
    await seed([{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }]);
    const store = service.withCopyStore();
    const old = await sealed({ observations: [{ date: '2025-12-01', bleeding: 'H' }], cycles: [], settings: null }, OTHER_KEY);
    store.set(old);
    await expect(syncService.mergeWithServer()).rejects.toThrow(HOLD_MESSAGES.unreadable);
    expect(syncHold()).toBe('unreadable');
    await expect(syncService.upload(0)).rejects.toThrow(HOLD_MESSAGES.unreadable);
    uploadAfterLocalChange();
    await settle();
    expect(store.copy()).toBe(old);
    expect(notices).toEqual([]);

    syncService.pauseSync(true);
    expect(syncHold()).toBe('paused');
    await expect(syncService.mergeWithServer()).rejects.toThrow(HOLD_MESSAGES.paused);
    expect(store.copy()).toBe(old);

    await syncService.replaceAccountCopy();
    expect(syncHold()).toBeUndefined();
    expect(uploaded(0).observations.map((o: Observation) => o.date)).toEqual(['2026-01-05']);
    expect(await syncService.mergeWithServer()).toMatchObject({ inSync: true });
  });

  test('a device holding a key never merges an unsealed copy by itself; taking it by download reseals it', async () => {
    await seed([{ date: '2026-01-04', updatedAt: T2 }]);
    const store = service.withCopyStore();
    store.set({
      observations: [{ date: '2026-01-05', bleeding: 'H', notes: 'plain', updatedAt: T1 }],
      cycles: [],
      settings: null,
      updatedAt: T2,
    });
    await expect(syncService.mergeWithServer()).rejects.toThrow(HOLD_MESSAGES.plainCopy);
    expect(syncHold()).toBe('plainCopy');
    expect(Object.keys(await byDate())).toEqual(['2026-01-04']);
    expect(service.made('POST /api/sync/upload')).toEqual([]);
    expect((await syncService.diffWithServer()).onlyServer).toEqual(['2026-01-05']); // Compare still shows it
    await syncService.download();
    expect(Object.keys(await byDate())).toEqual(['2026-01-05']);
    expect(store.copy()!.e2e).toBe(true);
    expect(syncHold()).toBeUndefined();
  });
});

describe('the session: only 401 or 403 ends it', () => {
  test.each<[string, number | 'network', { signedOut: boolean; keyKept: boolean; offline: boolean; retry: boolean }]>([
    ['401', 401, { signedOut: true, keyKept: false, offline: false, retry: false }],
    ['403', 403, { signedOut: true, keyKept: false, offline: false, retry: false }],
    ['503', 503, { signedOut: false, keyKept: true, offline: false, retry: true }],
    ['429', 429, { signedOut: false, keyKept: true, offline: false, retry: true }],
    ['no network', 'network', { signedOut: false, keyKept: true, offline: true, retry: true }],
  ])('an upload answered %s', async (_name, answer, expected) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let ended = 0;
    const stop = onSessionEnded(() => ended++);
    service.on('POST /api/sync/upload', () => (answer === 'network' ? 'network' : jsonAnswer({ error: `status ${answer}` }, answer)));
    await expect(syncService.upload(0)).rejects.toThrow(answer === 'network' ? 'Failed to fetch' : `status ${answer}`);
    stop();
    expect(AuthClient.state.loggedIn).toBe(!expected.signedOut);
    expect(ended).toBe(expected.signedOut ? 1 : 0);
    expect(local.getItem('e2eKey') !== null).toBe(expected.keyKept);
    expect(isOffline()).toBe(expected.offline);
    expect(local.getItem('syncPending')).toBe('true');
    expect(vi.getTimerCount()).toBe(expected.retry ? 1 : 0);
  });
});

describe('merge', () => {
  async function serverHas(
    observations: Observation[],
    deleted?: { date: string; at: string }[],
  ): Promise<ReturnType<FakeService['withCopyStore']>> {
    const doc = {
      observations,
      cycles: [{ id: 77, startDate: '2000-01-01' }],
      settings: { id: 1, defaultView: 'calendar' },
      ...(deleted ? { deleted } : {}),
    };
    const store = service.withCopyStore();
    store.set(await sealed(doc));
    return store;
  }

  test.each<
    [string, Observation[], Observation[], Record<string, Partial<Observation>>, { pulled: number; pushed: number; uploads: number }]
  >([
    [
      'same day changed on both, server newer: replaced, local id kept',
      [{ date: '2026-01-05', bleeding: 'H', notes: 'mine', updatedAt: T1 }],
      [{ id: 500, date: '2026-01-05', bleeding: 'L', updatedAt: T2 }],
      { '2026-01-05': { bleeding: 'L', notes: undefined, updatedAt: T2 } },
      { pulled: 1, pushed: 0, uploads: 0 },
    ],
    [
      'newer local record: stays and is uploaded',
      [{ date: '2026-01-05', bleeding: 'H', updatedAt: T2 }],
      [{ date: '2026-01-05', bleeding: 'L', updatedAt: T1 }],
      { '2026-01-05': { bleeding: 'H' } },
      { pulled: 0, pushed: 1, uploads: 1 },
    ],
    [
      'equal updatedAt with different content: the same record wins on every device',
      [{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }],
      [{ date: '2026-01-05', bleeding: 'L', updatedAt: T1 }],
      { '2026-01-05': { bleeding: 'L' } },
      { pulled: 1, pushed: 0, uploads: 0 },
    ],
    [
      'server record without updatedAt never replaces',
      [{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }],
      [{ date: '2026-01-05', bleeding: 'L' }],
      { '2026-01-05': { bleeding: 'H' } },
      { pulled: 0, pushed: 1, uploads: 1 },
    ],
    [
      'local record without updatedAt is replaced',
      [{ date: '2026-01-05', bleeding: 'H' }],
      [{ date: '2026-01-05', bleeding: 'L', updatedAt: T1 }],
      { '2026-01-05': { bleeding: 'L' } },
      { pulled: 1, pushed: 0, uploads: 0 },
    ],
    [
      'only stamp, cycleId, updatedAt differ; notes differ only in white space: in sync',
      [{ date: '2026-01-05', bleeding: 'H', notes: 'tired', updatedAt: T1 }],
      [{ date: '2026-01-05', bleeding: 'H', notes: ' tired\n', stamp: 'green', cycleId: 9, updatedAt: T2 }],
      { '2026-01-05': { notes: 'tired', updatedAt: T1, stamp: 'red' } },
      { pulled: 0, pushed: 0, uploads: 0 },
    ],
    [
      'a day only on the server is added',
      [{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }],
      [
        { date: '2026-01-05', bleeding: 'H', updatedAt: T1 },
        { date: '2026-01-06', bleeding: 'M', updatedAt: T1 },
      ],
      { '2026-01-06': { bleeding: 'M' } },
      { pulled: 1, pushed: 0, uploads: 0 },
    ],
  ])('%s', async (_name, mine, theirs, expected, counts) => {
    await seed(mine);
    const idsBefore = Object.fromEntries(Object.entries(await byDate()).map(([d, o]) => [d, o.id]));
    await serverHas(theirs);
    const result = await syncService.mergeWithServer();
    expect(result).toEqual({
      pulled: counts.pulled,
      pushed: counts.pushed,
      removed: 0,
      refused: 0,
      inSync: counts.pulled + counts.pushed === 0,
    });
    expect(service.made('POST /api/sync/upload')).toHaveLength(counts.uploads);
    const after = await byDate();
    for (const [date, fields] of Object.entries(expected)) {
      for (const [k, v] of Object.entries(fields))
        expect((after[date] as unknown as Record<string, unknown>)[k], `${date}.${k}`).toEqual(v);
      if (idsBefore[date] !== undefined) expect(after[date]!.id).toBe(idsBefore[date]);
    }
    // Cycles come from the engine, never from the copy; settings are left alone.
    expect((await db.cycles.toArray()).some((c) => c.startDate === '2000-01-01')).toBe(false);
    expect(await db.settings.get(1)).toBeUndefined();
    expect(local.getItem('lastSyncTime')).not.toBeNull();
  });

  test('deletions stick: a day deleted here stays deleted and leaves the copy; deleted elsewhere it goes here too, unless edited here later', async () => {
    const hoursAgo = (h: number) => new Date(Date.now() - h * 3_600_000).toISOString();
    await seed(['2026-01-04', '2026-01-05', '2026-01-06'].map((date) => ({ date, bleeding: 'H', updatedAt: hoursAgo(3) })));
    await ObservationService.delete('2026-01-04'); // offline: the copy still holds it
    await serverHas(
      [
        { date: '2026-01-04', bleeding: 'H', updatedAt: hoursAgo(3) },
        { date: '2026-01-06', bleeding: 'H', updatedAt: hoursAgo(3) },
      ],
      [
        { date: '2026-01-05', at: hoursAgo(2) },
        { date: '2026-01-06', at: hoursAgo(2) },
      ],
    );
    await ObservationService.save({ date: '2026-01-06', bleeding: 'L' }); // edited here after the deletion elsewhere
    expect(await syncService.mergeWithServer()).toMatchObject({ removed: 1, pulled: 0, pushed: 2 });
    expect(Object.keys(await byDate())).toEqual(['2026-01-06']);
    const copy = uploaded(0);
    expect(copy.observations.map((o: Observation) => [o.date, o.bleeding])).toEqual([['2026-01-06', 'L']]);
    expect(copy.deleted.map((d: { date: string }) => d.date)).toEqual(['2026-01-04', '2026-01-05']);
  });

  test('"Clear All Data" then a merge brings nothing back; clearing the account\'s copy too empties it for every device', async () => {
    const history = randomHistory(prng(3), 90).map((o) => ({ ...o, updatedAt: T1 }));
    await seed(history);
    const store = service.withCopyStore();
    await syncService.upload(0);
    await clearChartData({ asDeleted: true });
    expect(await db.settings.get(2)).toBeUndefined(); // the evaluation ran after the clear
    const result = await syncService.mergeWithServer();
    expect(result).toMatchObject({ pulled: 0, removed: 0, pushed: history.length });
    expect(await db.observations.count()).toBe(0);
    expect(uploaded(1)).toMatchObject({ observations: [] });

    // Another device that still holds the days: the copy's deletions remove them there.
    await seed(history);
    store.set(await sealed({ observations: history, cycles: [], settings: null }));
    await clearChartData({ asDeleted: true });
    await syncService.clearAccountCopy();
    const cleared = JSON.parse(nodeOpen(store.copy()!.encryptedData as string, KEY()));
    expect(cleared.observations).toEqual([]);
    expect(cleared.deleted).toHaveLength(history.length);
    // The other device: the days and none of these deletions.
    await db.settings.clear();
    await db.observations.bulkAdd(history.map((o) => ({ ...o })));
    expect(await syncService.mergeWithServer()).toMatchObject({ removed: history.length });
    expect(await db.observations.count()).toBe(0);
  });

  test('the share key travels in the copy: a device adopts a newer one and reseals the share copy with it', async () => {
    const store = await serverHas([]);
    const doc = {
      observations: [{ date: '2026-01-05', bleeding: 'H', notes: 'secret', updatedAt: T1 }],
      cycles: [],
      settings: null,
      deleted: [],
      shareKey: OTHER_KEY,
      shareKeyAt: T2,
    };
    store.set(await sealed(doc));
    await syncService.mergeWithServer();
    expect(local.getItem('shareKey')).toBe(OTHER_KEY);
    await ObservationService.save({ date: '2026-01-06', bleeding: 'M' });
    await syncService.upload(0);
    const share = JSON.parse(nodeOpen(JSON.parse(service.made('POST /api/sync/upload').at(-1)!.body!).shareData, OTHER_KEY));
    expect(share.observations.map((o: Observation) => o.date)).toEqual(['2026-01-05', '2026-01-06']);
    expect(JSON.stringify(share)).not.toContain('secret');
    // A withdrawal made later elsewhere removes it here too.
    store.set(await sealed({ ...doc, shareKey: undefined, shareKeyAt: new Date(Date.now() + 60_000).toISOString() }));
    await syncService.mergeWithServer();
    expect(local.getItem('shareKey')).toBeNull();
  });

  test('no server copy: with nothing here in sync; otherwise everything goes up', async () => {
    service.withCopyStore();
    expect(await syncService.mergeWithServer()).toEqual({ pulled: 0, pushed: 0, removed: 0, refused: 0, inSync: true });
    expect(await syncService.diffWithServer()).toEqual({
      hasServerData: false,
      onlyLocal: [],
      onlyServer: [],
      changed: [],
      inSync: true,
      riskOfLocalLoss: false,
      localCount: 0,
      serverCount: 0,
      refused: 0,
    });
    await seed([{ date: '2026-01-06' }, { date: '2026-01-05' }]);
    expect((await syncService.diffWithServer()).onlyLocal).toEqual(['2026-01-05', '2026-01-06']);
    expect(await syncService.mergeWithServer()).toMatchObject({ pulled: 0, pushed: 2, inSync: false });
    expect(await syncService.diffWithServer()).toMatchObject({
      hasServerData: true,
      inSync: true,
      serverCount: 2,
      serverUpdatedAt: expect.any(String),
    });
  });

  test('not signed in: nothing is asked', async () => {
    AuthClient.state = { loggedIn: false };
    expect(await syncService.mergeWithServer()).toMatchObject({ pulled: 0, pushed: 0, inSync: true });
    expect(service.requests).toEqual([]);
  });

  test('an upload failing after the merge wrote keeps what was written and fails the merge', async () => {
    await seed([{ date: '2026-01-04', updatedAt: T2 }]);
    await serverHas([{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }]);
    service.on('POST /api/sync/upload', () => jsonAnswer({ error: 'Quota exceeded' }, 413));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await expect(syncService.mergeWithServer()).rejects.toThrow('Quota exceeded');
    expect(Object.keys(await byDate())).toEqual(['2026-01-04', '2026-01-05']);
  });

  test('the sign-in merge reports what it did, once, and never fails', async () => {
    await seed([{ date: '2026-01-04', updatedAt: T2 }]);
    await serverHas([{ date: '2026-01-05', updatedAt: T1 }]);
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
      const mine = randomHistory(rnd, 120, '2025-06-01')
        .filter(() => rnd() < 0.7)
        .map((o) => ({ ...o, updatedAt: stamp() }));
      const theirs = randomHistory(rnd, 120, '2025-06-01')
        .filter(() => rnd() < 0.7)
        .map((o) => (rnd() < 0.9 ? { ...o, updatedAt: stamp() } : o));
      await seed(mine);
      await serverHas(theirs);
      await syncService.mergeWithServer();
      const after = await db.observations.orderBy('date').toArray();
      const dates = new Set(after.map((o) => o.date));
      for (const o of [...mine, ...theirs]) expect(dates.has(o.date)).toBe(true);
      const ref = reference(after);
      const cycles = await CycleService.getAll();
      expect(cycles.map(({ startDate, endDate, length, peakDay }) => ({ startDate, endDate, length, peakDay }))).toEqual(
        ref.cycles.map(({ startDate, endDate, length, peakDay }) => ({ startDate, endDate, length, peakDay })),
      );
      for (const o of after) expect(o.stamp, o.date).toBe(ref.days.get(o.date)!.stamp);
    }
  }, 60_000);
});

describe('download', () => {
  test('replaces observations and cycles; settings only when the copy has them (written with id 1)', async () => {
    service.on('POST /api/sync/upload', () => jsonAnswer({ ok: true }));
    await seed([{ date: '2026-01-01', bleeding: 'H' }]);
    await db.settings.put({ id: 1, defaultView: 'chart', theme: 'dark' });
    service.on('GET /api/sync/download', () =>
      jsonAnswer({
        observations: [
          { id: 9, date: '2026-01-05', bleeding: 'M' },
          { id: 10, date: '2026-01-06', bleeding: 'M' },
        ],
        cycles: [{ id: 40, startDate: '2026-01-05' }],
        updatedAt: T2,
      }),
    );
    expect(await syncService.download()).toEqual({ observations: 2, cycles: 1, refused: 0 });
    expect(Object.keys(await byDate())).toEqual(['2026-01-05', '2026-01-06']);
    const cycles = await db.cycles.toArray();
    expect(cycles).toHaveLength(1);
    expect(Object.values(await byDate()).every((o) => o.cycleId === cycles[0]!.id)).toBe(true);
    expect(await db.settings.get(1)).toEqual({ id: 1, defaultView: 'chart', theme: 'dark' });

    service.on('GET /api/sync/download', () =>
      jsonAnswer({ observations: [], cycles: [], settings: { id: 5, defaultView: 'calendar' }, updatedAt: T2 }),
    );
    await syncService.download();
    expect(await db.settings.toArray()).toEqual([{ id: 1, defaultView: 'calendar' }]);

    service.on('GET /api/sync/download', () => jsonAnswer({ error: 'none' }, 404));
    await expect(syncService.download()).rejects.toThrow('No synced data found. Sync your data first.');
  });
});
