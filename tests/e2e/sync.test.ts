import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Observation } from '../../web/core/records';
import { exposeModule, launchBrowser, openApp } from './harness';
import { startService, type RunningService } from './service';

// Two devices of one account = two browser contexts against the real service.
let browser: Browser;
let service: RunningService;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  [browser, service] = await Promise.all([launchBrowser(), startService()]);
});
afterAll(async () => {
  for (const c of contexts) await c.close().catch(() => {});
  await browser?.close();
  await service?.stop();
});

type Entry = typeof import('./account-entry');
let accountCount = 0;

/** A device: the app loaded from the service, with the account layer exposed as window.t. */
async function device(options: { storage?: Record<string, string>; clock?: boolean; now?: string } = {}): Promise<Page> {
  const { context, page } = await openApp(browser, { origin: service.origin, ...options });
  contexts.push(context);
  await exposeModule(page, 'tests/e2e/account-entry.ts', 't');
  return page;
}

/** Runs a function of the exposed account layer in the page. */
function run<A, R>(page: Page, fn: (t: Entry, arg: A) => Promise<R>, arg?: A): Promise<R> {
  return page.evaluate(
    ([source, arg]) => new Function('t', 'arg', `return (${source})(t, arg)`)((window as unknown as { t: Entry }).t, arg),
    [fn.toString(), arg] as const,
  ) as Promise<R>;
}

async function register(page: Page): Promise<{ email: string; password: string }> {
  const account = { email: `device-test-${++accountCount}@example.org`, password: 'a long password 1' };
  await run(page, (t, a) => t.AuthClient.register('Ana', a.email, a.password), account);
  return account;
}

async function login(page: Page, account: { email: string; password: string }): Promise<void> {
  await run(page, (t, a) => t.AuthClient.login(a.email, a.password), account);
}

/** Writes records as they are (updatedAt included) and re-evaluates, like a restore. */
function put(page: Page, records: Observation[]): Promise<void> {
  return run(
    page,
    async (t, records) => {
      for (const r of records) {
        const old = await t.db.observations.where('date').equals(r.date).first();
        await t.db.observations.put(old ? { ...r, id: old.id } : r);
      }
    },
    records,
  );
}

const days = (page: Page) =>
  run(page, async (t) => Object.fromEntries((await t.db.observations.orderBy('date').toArray()).map((o) => [o.date, o])));
const merge = (page: Page) => run(page, (t) => t.syncService.mergeWithServer());
const upload = (page: Page) => run(page, (t) => t.syncService.upload(0));
const T1 = '2026-01-01T08:00:00.000Z';
const T2 = '2026-01-01T09:00:00.000Z';

describe('two devices, one account, the real service', () => {
  test.each<[string, Observation[], Observation[], Record<string, Partial<Observation> | null>]>([
    [
      'the same day changed on both: the later change wins on both devices',
      [{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }],
      [{ date: '2026-01-05', bleeding: 'L', updatedAt: T2 }],
      { '2026-01-05': { bleeding: 'L', updatedAt: T2 } },
    ],
    [
      'equal updatedAt with different content: both devices settle on the same one of the two',
      [{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }],
      [{ date: '2026-01-05', bleeding: 'L', updatedAt: T1 }],
      { '2026-01-05': { bleeding: 'L' } },
    ],
    [
      'records without updatedAt lose to any record that has one',
      [{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }],
      [{ date: '2026-01-05', bleeding: 'L' }],
      { '2026-01-05': { bleeding: 'H', updatedAt: T1 } },
    ],
    [
      'a difference only in stamp, cycleId or updatedAt is no change',
      [{ date: '2026-01-05', bleeding: 'H', stamp: 'green', cycleId: 40, updatedAt: T1 }],
      [{ date: '2026-01-05', bleeding: 'H', updatedAt: T2 }],
      { '2026-01-05': { updatedAt: T1 } },
    ],
    [
      'notes differing only in surrounding white space are no change',
      [{ date: '2026-01-05', notes: 'cramps', updatedAt: T1 }],
      [{ date: '2026-01-05', notes: '  cramps\n', updatedAt: T2 }],
      { '2026-01-05': { notes: 'cramps', updatedAt: T1 } },
    ],
  ])('%s', async (_name, onA, onB, expectedOnA) => {
    const a = await device();
    const account = await register(a);
    const b = await device();
    await login(b, account);
    await run(b, (t) => t.AuthClient.checkAuth());
    await put(a, onA);
    await upload(a);
    await put(b, onB);
    await merge(b); // B takes what is newer from A's copy and uploads what it holds newer or tied
    await run(a, (t) => t.AuthClient.checkAuth());
    await merge(a);
    const onDeviceA = await days(a);
    for (const [date, fields] of Object.entries(expectedOnA)) expect(onDeviceA[date], date).toMatchObject(fields!);
  });

  test('a day deleted on one device is removed on the other; Clear All Data stays empty after a merge', async () => {
    const a = await device();
    const account = await register(a);
    await put(a, [
      { date: '2026-01-05', bleeding: 'H', updatedAt: T1 },
      { date: '2026-01-06', bleeding: 'M', updatedAt: T1 },
    ]);
    await upload(a);
    const b = await device();
    await login(b, account);
    expect((await merge(b)).pulled).toBe(2);
    // A deletes a day; the deletion travels in the sealed copy and B removes it too.
    await run(a, (t) => t.ObservationService.delete('2026-01-06'));
    await upload(a);
    expect(await merge(b)).toMatchObject({ removed: 1, pulled: 0 });
    expect(Object.keys(await days(b))).toEqual(['2026-01-05']);
    // Clear All Data on A, then a merge: nothing comes back, and B follows.
    await run(a, (t) => t.clearChartData({ asDeleted: true }));
    expect(await merge(a)).toMatchObject({ pulled: 0 });
    expect(await days(a)).toEqual({});
    expect(await merge(b)).toMatchObject({ removed: 1 });
    expect(await days(b)).toEqual({});
  });

  test('no server copy: the comparison reports it and the merge uploads', async () => {
    const a = await device();
    await register(a); // an empty device has nothing to upload: the account has no copy yet
    expect(await run(a, (t) => t.syncService.diffWithServer())).toMatchObject({ hasServerData: false, inSync: true, localCount: 0 });
    await put(a, [{ date: '2026-01-05', bleeding: 'H', updatedAt: T1 }]);
    expect(await run(a, (t) => t.syncService.diffWithServer())).toMatchObject({
      hasServerData: false,
      onlyLocal: ['2026-01-05'],
      inSync: false,
      riskOfLocalLoss: true,
    });
    expect(await merge(a)).toMatchObject({ pulled: 0, pushed: 1, inSync: false });
    expect(await run(a, (t) => t.syncService.diffWithServer())).toMatchObject({ hasServerData: true, inSync: true, localCount: 1 });
  });

  test('without a key nothing is uploaded, never in plain; the merge asks to sign in again', async () => {
    const a = await device();
    const account = await register(a);
    await put(a, [{ date: '2026-01-05', bleeding: 'H', notes: 'private words', updatedAt: T1 }]);
    await upload(a);
    // The stored copy is sealed: its contents never reach the service in clear.
    const sealed = await (await a.request.get(`${service.origin}/api/sync/download`)).json();
    expect(sealed.e2e).toBe(true);
    expect(JSON.stringify(sealed)).not.toContain('private words');

    const b = await device();
    await login(b, account);
    await run(b, async (t) => t.CryptoService.clearKey());
    await expect(merge(b)).rejects.toThrow('Sign in again to unlock your backup');
    await put(b, [{ date: '2026-01-09', notes: 'more private words', updatedAt: T2 }]);
    await expect(upload(b)).rejects.toThrow('Sign in again to unlock your backup');
    const after = await (await b.request.get(`${service.origin}/api/sync/download`)).json();
    expect(after).toEqual(sealed);
  });

  test('a save in the app uploads; a failing upload is retried at 2, 5 and 15 s and flushed when the network returns', async () => {
    const seedPage = await device();
    const account = await register(seedPage);
    const page = await device({ clock: true, now: '2026-01-10T09:00:00' });
    await login(page, account);
    await page.reload();
    await page.waitForSelector('.header-account:not([hidden])');

    await page.context().setOffline(true);
    await page.locator('.fab').click();
    const sheet = page.locator('.modal-overlay[role="dialog"]');
    await sheet.locator('.toggle-btn', { hasText: 'H - Heavy' }).first().click();
    await sheet.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => page.locator('.toast').allTextContents()).toContain('Sync failed — your data is saved locally');
    expect(await page.evaluate(() => localStorage.getItem('syncPending'))).toBe('true');
    const attempts: string[] = [];
    // Each try is a merge, which reads the account's copy before it uploads: offline, that read fails.
    page.on('requestfailed', (r) => {
      if (/\/api\/sync\/(download|upload)$/.test(r.url())) attempts.push(r.url());
    });
    // Each retry is timed from the previous failure, so let each one fail before moving the clock on.
    for (const [i, wait] of [2000, 5000, 15000].entries()) {
      await page.clock.runFor(wait);
      await expect.poll(() => attempts.length).toBe(i + 1);
    }
    await page.clock.runFor(60000);
    expect(attempts).toHaveLength(3);
    expect(await page.evaluate(() => localStorage.getItem('syncPending'))).toBe('true');

    await page.context().setOffline(false);
    await expect.poll(() => page.locator('.toast').allTextContents()).toContain('Data synced successfully');
    expect(await page.evaluate(() => localStorage.getItem('syncPending'))).toBeNull();
    const b = await device();
    await login(b, account);
    expect(await merge(b)).toMatchObject({ pulled: 1 });
    expect(Object.values(await days(b))).toMatchObject([{ date: '2026-01-10', bleeding: 'H' }]);
  });
});
