import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Observation } from '../../web/core/records';
import { Devices, run } from './devices';
import { exposeModule, launchBrowser, screenshot, storedRecords } from './harness';
import { startService, type RunningService } from './service';

// What the account card and the background merges do for two devices of one
// account against the real service; failures of the service are made with
// Playwright routes, one request kind at a time.
let browser: Browser;
let service: RunningService;
const devices = new Devices(
  () => browser,
  () => service.origin,
);

beforeAll(async () => {
  [browser, service] = await Promise.all([launchBrowser(), startService()]);
});
afterAll(async () => {
  await devices.closeAll();
  await browser?.close();
  await service?.stop();
});

/** The service and the renders take their time on a loaded machine. */
const poll = <T>(read: () => Promise<T> | T) => expect.poll(read, { timeout: 15_000 });

interface Account {
  email: string;
  password: string;
}
let accountCount = 0;
const T = '2026-03-01T08:00:00.000Z';

/** `count` dry days from 2026-01-01. */
function history(count: number): Observation[] {
  return Array.from({ length: count }, (_, i) => ({
    date: new Date(Date.UTC(2026, 0, 1 + i)).toISOString().slice(0, 10),
    ...(i % 28 < 3 ? { bleeding: 'M' } : { mucusStretch: '0' }),
    updatedAt: T,
  }));
}

/** A device holding `days`, registered and merged (which uploads them). */
async function firstDevice(days: Observation[]): Promise<{ page: Page; account: Account }> {
  const page = await devices.open({ observations: days });
  const account = { email: `sync-view-${++accountCount}@example.org`, password: 'a long password 1' };
  await run(page, (t) => t.CycleService.evaluateCycles());
  await run(page, (t, a) => t.AuthClient.register('Ana', a.email, a.password), account);
  await run(page, (t) => t.syncService.mergeWithServer());
  await restart(page);
  return { page, account };
}

/** Another device signed in to the account; the app starts (and merges) signed in. */
async function otherDevice(account: Account, before?: (page: Page) => Promise<void>): Promise<Page> {
  const page = await devices.open();
  await run(page, (t, a) => t.AuthClient.login(a.email, a.password), account);
  await before?.(page);
  await restart(page);
  return page;
}

/** A new start of the app (a reload), on `hash` when given. */
async function restart(page: Page, hash?: string): Promise<void> {
  if (hash !== undefined) await page.evaluate((h) => window.history.replaceState(null, '', h || location.pathname), hash);
  await page.reload();
  await page.waitForSelector('#main-content:not([aria-busy])', { state: 'attached' });
  await exposeModule(page, 'tests/e2e/account-entry.ts', 't');
}

const dates = async (page: Page) => (await storedRecords<Observation>(page, 'observations')).map((o) => o.date);
/** The dates of the account's copy as this device's key opens it. */
const copyDates = (page: Page) =>
  run(page, async (t) => ((await t.syncService.fetchRemote())?.observations ?? []).map((o) => o.date).sort());
/** The page's date (its time zone), as the add button opens it. */
const today = (page: Page) => page.evaluate(() => new Date().toLocaleDateString('en-CA'));
const toasts = (page: Page) => page.locator('.toast').allTextContents();
const holdShown = (page: Page) =>
  page.evaluate(() => document.querySelector('#account-sync-status [data-hold]')?.getAttribute('data-hold') ?? null);
const uploadsOf = (page: Page): string[] => {
  const seen: string[] = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/api/sync/upload')) seen.push(r.method());
  });
  return seen;
};

/** Records heavy bleeding for the sheet's date (today) through the add button. */
async function saveToday(page: Page): Promise<void> {
  await page.locator('.fab').click();
  const sheet = page.locator('.modal-overlay[role="dialog"]');
  await sheet.locator('.toggle-btn', { hasText: 'H - Heavy' }).first().click();
  await sheet.getByRole('button', { name: 'Save' }).click();
  await poll(() => sheet.count()).toBe(0);
}

async function openSettings(page: Page): Promise<void> {
  await page.evaluate(() => (location.hash = '#/settings'));
  await page.locator('.settings .card .section-label', { hasText: /^Account$/ }).waitFor();
}

/** The Account card alone, for looking at. */
async function cardShot(page: Page, name: string): Promise<void> {
  await page
    .locator('.settings .card')
    .first()
    .screenshot({ path: resolve(import.meta.dirname, 'screenshots', `${name}.png`) });
}

const serviceDown = (page: Page, path: string, status = 503) =>
  page.route(`**${path}`, (route) =>
    route.fulfill({ status, contentType: 'application/json', body: JSON.stringify({ error: 'Service unavailable' }) }),
  );

describe('a device that has not merged', () => {
  test('a failed first merge keeps its saves local: the 60-day copy stays whole until Try again merges', async () => {
    const { page: a, account } = await firstDevice(history(60));
    const b = await otherDevice(account, async (page) => void (await serviceDown(page, '/api/sync/download')));
    const uploads = uploadsOf(b);
    await saveToday(b);
    await openSettings(b);
    await poll(() => holdShown(b)).toBe('firstMerge');
    expect(await b.locator('#account-sync-status').textContent()).toContain('its changes stay on this device');
    await cardShot(b, 'account-hold-first-merge');
    expect(uploads).toEqual([]);
    expect(await copyDates(a)).toHaveLength(60);

    await b.unroute('**/api/sync/download');
    await b.locator('#account-sync-status').getByRole('button', { name: 'Try again' }).click();
    await poll(() => holdShown(b)).toBeNull();
    expect(await dates(b)).toHaveLength(61);
    expect(await copyDates(a)).toHaveLength(61);

    // A failing upload (503) leaves the device signed in with its key; the toast says what happened.
    await serviceDown(b, '/api/sync/upload');
    await b.evaluate(() => (location.hash = '#/chart'));
    await run(b, async (t, day) => t.ObservationService.delete(day), await today(b));
    await saveToday(b);
    await poll(() => toasts(b)).toContain('Sync failed — your data is saved locally');
    expect(await b.evaluate(() => localStorage.getItem('e2eKey'))).not.toBeNull();
    expect(await b.locator('.header-account').isHidden()).toBe(false);
    expect(await b.locator('#auth-reminder-banner').count()).toBe(0);
    await b.unroute('**/api/sync/upload');
  });
});

describe('the other holds', () => {
  test('no key: signing in again unlocks; a plain copy offers Compare; offline shows as offline', async () => {
    const { page, account } = await firstDevice(history(3));
    await page.evaluate(() => localStorage.removeItem('e2eKey'));
    await restart(page, '#/settings');
    await poll(() => holdShown(page)).toBe('noKey');
    const status = page.locator('#account-sync-status');
    await cardShot(page, 'account-hold-no-key');
    await status.getByRole('textbox', { name: 'Password' }).fill(account.password);
    await status.getByRole('button', { name: 'Sign in again' }).click();
    await poll(() => holdShown(page)).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem('e2eKey'))).not.toBeNull();

    // A plain copy put on the service behind the device's back: never merged by itself.
    const plain = await page.request.post(`${service.origin}/api/sync/upload`, {
      data: { observations: [{ date: '2026-02-20', bleeding: 'H', updatedAt: T }], cycles: [] },
    });
    expect(plain.ok()).toBe(true);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await poll(() => holdShown(page)).toBe('plainCopy');
    expect(await dates(page)).not.toContain('2026-02-20');
    await cardShot(page, 'account-hold-plain-copy');
    await status.getByRole('button', { name: 'Compare with Server' }).click();
    await page.locator('.compare-dialog').getByText('1 day(s) only on the server').waitFor();
    await page.locator('.compare-dialog').getByRole('button', { name: 'Close' }).click();

    // No network at the sign-in check: the card says offline and keeps the account, no sign-in form.
    await page.context().setOffline(true);
    await openSettings(page);
    await page.evaluate(() => (location.hash = '#/chart'));
    await page.evaluate(() => (location.hash = '#/settings'));
    await poll(() => holdShown(page)).toBe('offline');
    expect(await page.getByRole('button', { name: 'Sign In' }).count()).toBe(0);
    expect(await page.locator('#auth-reminder-banner').count()).toBe(0);
    await cardShot(page, 'account-offline');
    await page.context().setOffline(false);
  });
});

describe('starting without the service', () => {
  test('the card says offline instead of signed out; the focus after the service is back signs in and merges', async () => {
    const { page: a, account } = await firstDevice(history(3));
    const b = await otherDevice(account);
    await b.route('**/api/auth/me', (route) => route.abort('internetdisconnected'));
    await restart(b, '#/settings');
    await poll(() => holdShown(b)).toBe('offline');
    expect(await b.getByRole('button', { name: 'Sign In' }).count()).toBe(0);
    expect(await b.locator('#auth-reminder-banner').count()).toBe(0);
    await cardShot(b, 'account-offline-at-start');

    await saveToday(a);
    const day = await today(a);
    await poll(() => copyDates(a)).toContain(day);
    await b.unroute('**/api/auth/me');
    await b.evaluate(() => window.dispatchEvent(new Event('focus')));
    await b.getByRole('button', { name: 'Sign Out' }).waitFor();
    await poll(() => dates(b)).toContain(day);
    expect(await b.evaluate(() => localStorage.getItem('e2eKey'))).not.toBeNull();
  });

  test('every few minutes in view, changes from the other device arrive', async () => {
    const { page: a, account } = await firstDevice(history(3));
    const b = await devices.open({ clock: true });
    await run(b, (t, acc) => t.AuthClient.login(acc.email, acc.password), account);
    await restart(b);
    await poll(() => dates(b)).toHaveLength(3);
    await saveToday(a);
    const day = await today(a);
    await poll(() => copyDates(a)).toContain(day);
    await b.clock.runFor(3 * 60_000);
    await poll(() => dates(b)).toContain(day);
    await b.locator(`.chart-table [data-date="${day}"] .stamp-code`).waitFor();
  });
});

describe('a password reset', () => {
  test('warns before the mail, leaves the old copy until she chooses, and signs the other device out at its next upload', async () => {
    const { page: a, account } = await firstDevice(history(5));
    const b = await devices.open();
    await openSettings(b);
    await b.getByRole('textbox', { name: 'Email' }).fill(account.email);
    await b.getByRole('button', { name: 'Forgot password?' }).click();
    const warning = b.locator('.modal-overlay[role="alertdialog"]');
    await warning.getByText('After a reset, that backup can’t be opened any more', { exact: false }).waitFor();
    await screenshot(b, 'account-forgot-warning');
    const download = b.waitForEvent('download');
    await warning.getByRole('button', { name: 'Export a backup of this device' }).click();
    await download;
    await warning.getByRole('button', { name: 'Send the reset link' }).click();
    await b.getByText('If an account exists with that email, a reset link has been sent.').waitFor();

    await b.goto(await service.mailLink(account.email, 'reset-password'));
    await b.locator('input[placeholder="New password (min 8 characters)"]').fill('second long password');
    await b.locator('input[placeholder="Confirm new password"]').fill('second long password');
    await b.getByRole('button', { name: 'Reset Password' }).click();
    await b.waitForURL(/#\/settings$/);
    await exposeModule(b, 'tests/e2e/account-entry.ts', 't');
    await poll(() => holdShown(b)).toBe('unreadable');
    const status = b.locator('#account-sync-status');
    expect(await status.textContent()).toContain('Your backup was sealed with your previous password');
    await cardShot(b, 'account-hold-unreadable');

    const sealed = async () => (await (await b.request.get(`${service.origin}/api/sync/download`)).json()).encryptedData as string;
    const oldCopy = await sealed();
    await b.evaluate(() => (location.hash = '#/chart'));
    await saveToday(b);
    expect(await sealed()).toBe(oldCopy);

    // Compare and Download say why, in words.
    await openSettings(b);
    await b.getByRole('button', { name: 'Compare with Server' }).click();
    const compare = b.locator('.compare-dialog');
    await poll(() => compare.locator('.compare-status').textContent()).toMatch(/^Your backup was sealed with your previous password/);
    await compare.getByRole('button', { name: 'Close' }).click();
    b.once('dialog', (d) => void d.accept());
    await b.getByRole('button', { name: 'Download from Server' }).click();
    await poll(() => toasts(b)).toContainEqual(expect.stringMatching(/^Your backup was sealed with your previous password/));
    expect(await toasts(b)).not.toContain('');

    // Keep it and pause; then replace it, which is her choice.
    await status.getByRole('button', { name: 'Keep it and pause syncing' }).click();
    await poll(() => holdShown(b)).toBe('paused');
    await cardShot(b, 'account-hold-paused');
    expect(await sealed()).toBe(oldCopy);
    b.once('dialog', (d) => void d.accept());
    await status.getByRole('button', { name: 'Replace it with this device’s chart' }).click();
    await poll(() => holdShown(b)).toBeNull();
    expect(await copyDates(b)).toEqual([await today(b)]);

    // Device A's session ended with the reset: its next upload (a save) shows the signed-out state at once.
    await saveToday(a);
    await a.locator('#auth-reminder-banner').waitFor();
    expect(await a.locator('.header-account').isHidden()).toBe(true);
    expect(await a.evaluate(() => localStorage.getItem('e2eKey'))).toBeNull();
    await poll(() => toasts(a)).toContainEqual(expect.stringContaining('the service ended this sign-in'));
    await screenshot(a, 'account-session-ended');
  });
});

describe('changes from the other device', () => {
  test('a day deleted on A while offline disappears from B when B gets the focus, without a reload', async () => {
    const { page: a, account } = await firstDevice(history(10));
    const b = await otherDevice(account);
    await poll(() => dates(b)).toHaveLength(10);
    await b.evaluate(() => ((window as unknown as { sameLoad: boolean }).sameLoad = true));
    await b.locator('.chart-table [data-date="2026-01-04"] .stamp-code').waitFor();

    await a.context().setOffline(true);
    await run(a, (t) => t.ObservationService.delete('2026-01-04'));
    await a.context().setOffline(false);
    await poll(() => copyDates(a)).not.toContain('2026-01-04');

    await b.evaluate(() => window.dispatchEvent(new Event('focus')));
    await poll(() => b.locator('.chart-table [data-date="2026-01-04"] .stamp-code').count()).toBe(0);
    expect(await dates(b)).not.toContain('2026-01-04');
    expect(await b.evaluate(() => (window as unknown as { sameLoad?: boolean }).sameLoad)).toBe(true);
  });

  test('Clear All Data: only this device gets the days back at the next merge; with the account’s copy too, the other device empties', async () => {
    const { page: a, account } = await firstDevice(history(8));
    const b = await otherDevice(account);
    await poll(() => dates(b)).toHaveLength(8);
    const clearAll = async (choice: string, said: string) => {
      await openSettings(a);
      await a.getByRole('button', { name: 'Clear All Data' }).click();
      const ask = a.locator('.modal-overlay[role="alertdialog"]');
      await ask.getByText('Your account also holds a copy', { exact: false }).waitFor();
      if (choice.startsWith('Clear this device and')) {
        await a.waitForTimeout(500); // the dialog's entrance
        await a.screenshot({ path: resolve(import.meta.dirname, 'screenshots', 'account-clear-all-data.png') });
      }
      const alert = a.waitForEvent('dialog');
      await ask.getByRole('button', { name: choice }).click();
      expect((await alert).message()).toBe(said);
      await (await alert).accept();
      await poll(() => dates(a)).toEqual([]);
    };

    await clearAll('Clear only this device', 'All data cleared on this device.');
    expect(await copyDates(a)).toHaveLength(8);
    await a.evaluate(() => window.dispatchEvent(new Event('focus')));
    await poll(() => dates(a)).toHaveLength(8);

    await clearAll('Clear this device and the account’s copy', 'All data cleared, on this device and in your account’s copy.');
    expect(await copyDates(a)).toEqual([]);
    await b.evaluate(() => window.dispatchEvent(new Event('focus')));
    await poll(() => dates(b)).toEqual([]);
  });

  test('records of the account’s copy that fail the checks are skipped, and the count is shown', async () => {
    const { page, account: _account } = await firstDevice(history(2));
    const sealed = await run(page, (t) =>
      t.CryptoService.encrypt(
        JSON.stringify({
          observations: [
            { date: '2026-01-01', mucusStretch: '0', updatedAt: '2026-03-01T08:00:00.000Z' },
            { date: '2025-02-30', bleeding: 'H', updatedAt: '2026-03-02T08:00:00.000Z' },
            { date: 'garbage', updatedAt: '2026-03-02T08:00:00.000Z' },
            { date: '2026-01-20', bleeding: 'L', updatedAt: '2026-03-02T08:00:00.000Z' },
          ],
          cycles: [],
          settings: null,
        }),
      ),
    );
    expect((await page.request.post(`${service.origin}/api/sync/upload`, { data: { encryptedData: sealed } })).ok()).toBe(true);
    await openSettings(page);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    const line =
      '2 records in your account’s copy could not be read (for example an impossible date) and were skipped; the rest was merged.';
    await poll(() => toasts(page)).toContain(line);
    await page.locator('#account-sync-status .account-refused', { hasText: line }).waitFor();
    expect(await dates(page)).toEqual(['2026-01-01', '2026-01-02', '2026-01-20']);
  });
});

describe('the practitioner’s link', () => {
  test('shows a change made on B after A made the link; Regenerate replaces the link', async () => {
    const { page: a, account } = await firstDevice(history(5));
    await openSettings(a);
    await a.getByRole('button', { name: 'Generate Share Link' }).click();
    const linkField = a.locator('.settings input[readonly]');
    await linkField.waitFor();
    const link = await linkField.inputValue();
    expect(link).toContain('#');

    const b = await otherDevice(account);
    await poll(() => dates(b)).toHaveLength(5);
    await saveToday(b);
    await poll(async () => copyDates(a)).toContain(await today(b));

    const viewer = await (await browser.newContext()).newPage();
    await viewer.goto(link);
    await viewer.locator('.chart-table').waitFor();
    expect(await viewer.locator('.chart-table .stamp-code').count()).toBe(6);
    await viewer.context().close();

    await openSettings(a);
    a.once('dialog', (d) => void d.accept());
    await a.getByRole('button', { name: 'Regenerate Link' }).click();
    await poll(() => linkField.inputValue()).not.toBe(link);
    const fresh = await linkField.inputValue();
    await screenshot(a, 'account-share-regenerate');
    const old = await (await browser.newContext()).newPage();
    await old.goto(link);
    await poll(() => old.locator('.empty-state h2').textContent()).toBe('Not Available');
    await old.goto(fresh);
    await old.locator('.chart-table').waitFor();
    await old.context().close();
  });
});
