import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { db, KEY_MIRROR_ROW } from './db';
import { keyCopySettled, restoreStoredKeys } from './key-mirror';
import { detachKeyMirror, storedKeys } from './storage';
import { installMemoryStorage, type MemoryStorage } from './test-storage';

const KEY = 'k'.repeat(43) + '=';
const SHARE = 's'.repeat(43) + '=';

let local: MemoryStorage;
beforeEach(async () => {
  ({ local } = installMemoryStorage());
  detachKeyMirror();
  await db.settings.clear();
});
afterEach(() => {
  detachKeyMirror();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const copy = async () => ((await db.settings.get(KEY_MIRROR_ROW)) as unknown as { keys: unknown } | undefined)?.keys;
const putCopy = (keys: unknown) => db.table('settings').put({ id: KEY_MIRROR_ROW, keys });
const mirrored = () => ({
  e2eKey: storedKeys.e2eKey.get(),
  shareKey: storedKeys.shareKey.get(),
  syncPending: storedKeys.syncPending.get(),
});

/** A start of the app: the store as given, the copy as given. */
async function startWith(store: Record<string, string>, stored: unknown): Promise<void> {
  local.clear();
  for (const [key, value] of Object.entries(store)) local.setItem(key, value);
  if (stored !== undefined) await putCopy(stored);
  await restoreStoredKeys();
  await keyCopySettled();
}

describe('start-up joins the store and the copy', () => {
  const full = { e2eKey: KEY, shareKey: SHARE, syncPending: 'true' };
  const cases: [string, Record<string, string>, unknown, ReturnType<typeof mirrored>, unknown][] = [
    // name, store at start, copy at start, what readers see, copy afterwards
    ['store lost: every key comes back from the copy', {}, full, { e2eKey: KEY, shareKey: SHARE, syncPending: true }, full],
    [
      'store lost, other keys kept by WebKit: the missing ones come back',
      { shareKey: 'newer' },
      full,
      { e2eKey: KEY, shareKey: 'newer', syncPending: true },
      { ...full, shareKey: 'newer' },
    ],
    [
      'store intact: a key cleared here stays cleared, and so does the copy',
      { keysMirrored: '1', shareKey: SHARE },
      full,
      { e2eKey: undefined, shareKey: SHARE, syncPending: false },
      { shareKey: SHARE },
    ],
    [
      'first start with the copy: the store fills it',
      { e2eKey: KEY, syncPending: 'true' },
      undefined,
      { e2eKey: KEY, shareKey: undefined, syncPending: true },
      { e2eKey: KEY, syncPending: 'true' },
    ],
    [
      'a copy of odd shape restores only valid texts',
      {},
      { e2eKey: 42, shareKey: '', syncPending: 'true', lastSyncTime: 'x' },
      { e2eKey: undefined, shareKey: undefined, syncPending: true },
      { syncPending: 'true' },
    ],
    ['nothing anywhere: no row is written', {}, undefined, { e2eKey: undefined, shareKey: undefined, syncPending: false }, undefined],
    [
      'every key cleared: the row goes',
      { keysMirrored: '1' },
      full,
      { e2eKey: undefined, shareKey: undefined, syncPending: false },
      undefined,
    ],
  ];
  test.each(cases)('%s', async (_name, store, stored, seen, after) => {
    await startWith(store, stored);
    expect(mirrored()).toEqual(seen);
    expect(await copy()).toEqual(after);
    expect(local.getItem('keysMirrored')).toBe('1');
  });

  test('a copy that cannot be read restores nothing and is left for the next start', async () => {
    await putCopy({ e2eKey: KEY });
    vi.spyOn(db.table('settings'), 'get').mockRejectedValueOnce(new Error('Transaction aborted'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await restoreStoredKeys();
    storedKeys.shareKey.set(SHARE);
    await keyCopySettled();
    expect(await copy()).toEqual({ e2eKey: KEY });
    expect(local.getItem('keysMirrored')).toBeNull();

    await startWith({}, undefined);
    expect(mirrored().e2eKey).toBe(KEY);
  });
});

describe('after start-up every write reaches the copy', () => {
  test('set, change and clear go to both; keys that are not mirrored stay out of the copy', async () => {
    await startWith({}, undefined);
    storedKeys.e2eKey.set(KEY);
    storedKeys.shareKey.set(SHARE);
    storedKeys.syncPending.set(true);
    storedKeys.lastSyncTime.set('2025-01-01T00:00:00.000Z');
    await keyCopySettled();
    expect(await copy()).toEqual({ e2eKey: KEY, shareKey: SHARE, syncPending: 'true' });

    storedKeys.syncPending.set(false);
    storedKeys.shareKey.set('other');
    storedKeys.e2eKey.set(undefined);
    storedKeys.lastSyncTime.set(undefined);
    await keyCopySettled();
    expect(await copy()).toEqual({ shareKey: 'other' });
    expect([local.getItem('e2eKey'), local.getItem('syncPending')]).toEqual([null, null]);

    storedKeys.shareKey.set(undefined);
    await keyCopySettled();
    expect(await db.settings.toArray()).toEqual([]);
  });

  test('the store lost after a sign-in: the next start has the key back', async () => {
    await startWith({}, undefined);
    storedKeys.e2eKey.set(KEY);
    storedKeys.syncPending.set(true);
    await keyCopySettled();
    await startWith({}, undefined);
    expect(mirrored()).toEqual({ e2eKey: KEY, shareKey: undefined, syncPending: true });
  });

  test('a write the store refuses still reaches the copy', async () => {
    await startWith({}, undefined);
    vi.spyOn(local, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    storedKeys.e2eKey.set(KEY);
    await keyCopySettled();
    expect(local.getItem('e2eKey')).toBeNull();
    expect(await copy()).toEqual({ e2eKey: KEY });
  });

  test('a failed copy write is made good by the next one; quick writes end with the newest values', async () => {
    await startWith({}, undefined);
    const put = vi.spyOn(db.table('settings'), 'put').mockRejectedValueOnce(new Error('Transaction aborted'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    storedKeys.e2eKey.set(KEY);
    await keyCopySettled();
    expect(await copy()).toBeUndefined();
    for (let i = 0; i < 5; i++) storedKeys.shareKey.set(`share ${i}`);
    await keyCopySettled();
    expect(await copy()).toEqual({ e2eKey: KEY, shareKey: 'share 4' });
    expect(put.mock.calls.length).toBeLessThan(7);
  });
});
