import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Observation } from '../../web/core/records';
import { Devices, run } from './devices';
import { launchBrowser, storedRecords, type AppOptions } from './harness';
import { startService, type RunningService } from './service';

// The signed-in parts of the settings view against the real service: account
// deletion and the Data Management card's compare, upload and download.
let browser: Browser;
let service: RunningService;
const devices = new Devices(
  () => browser,
  () => service.origin,
);
/** A service of one test's own, for the cases that stop it. */
let own: RunningService;

beforeAll(async () => {
  [browser, service] = await Promise.all([launchBrowser(), startService()]);
});
afterAll(async () => {
  await devices.closeAll();
  await browser?.close();
  await service?.stop();
});

const PASSWORD = 'a long password 1';
let accountCount = 0;

/** Two bleeding episodes four weeks apart and dry days between them. */
const HISTORY: Observation[] = [
  { date: '2026-01-01', bleeding: 'H', updatedAt: '2026-01-01T08:00:00.000Z' },
  { date: '2026-01-02', bleeding: 'M', updatedAt: '2026-01-02T08:00:00.000Z' },
  { date: '2026-01-10', mucusStretch: '0', notes: 'dry', updatedAt: '2026-01-10T08:00:00.000Z' },
  { date: '2026-01-29', bleeding: 'H', updatedAt: '2026-01-29T08:00:00.000Z' },
];

interface Account {
  email: string;
  password: string;
}

const card = (page: Page, title: string) =>
  page.locator('.settings .card', { has: page.locator('.section-label', { hasText: new RegExp(`^${title}$`) }) });
const toasts = (page: Page) => page.locator('.toast').allTextContents();
const badge = (page: Page) => page.locator('.header-account').evaluate((el) => ((el as HTMLElement).hidden ? null : el.textContent));
const dialog = (page: Page) => page.locator('.modal-overlay[role="dialog"]');
const settingsOpen = (page: Page) => page.locator('.settings .card', { hasText: 'Sign Out' }).waitFor();

/** Everything this device holds: the three tables and the stored keys of the account. */
async function deviceData(page: Page) {
  const [observations, cycles, settings] = await Promise.all([
    storedRecords(page, 'observations'),
    storedRecords(page, 'cycles'),
    storedRecords(page, 'settings'),
  ]);
  const keys = await page.evaluate(() =>
    Object.fromEntries(
      ['authExpected', 'lastAccountEmail', 'lastAccountName', 'e2eKey', 'lastSyncTime'].map((k) => [k, localStorage.getItem(k)]),
    ),
  );
  // The settings record only: the table's other rows are bookkeeping (the copy of the stored keys follows them).
  return { observations, cycles, settings: settings.filter((r) => r.id === 1), keys };
}

/** A device with the history, its cycles and a settings record, registered (which uploads it) and on the settings view. */
async function signedInDevice(options: Omit<AppOptions, 'origin'> = {}, on = devices): Promise<{ page: Page; account: Account }> {
  const page = await on.open({ observations: HISTORY, settings: { defaultView: 'calendar' }, ...options });
  const account = { email: `settings-test-${++accountCount}@example.org`, password: PASSWORD };
  await run(page, (t) => t.CycleService.evaluateCycles());
  await run(page, (t, a) => t.AuthClient.register('Ana', a.email, a.password), account);
  await page.goto(page.url().replace(/#.*$/, '') + '#/settings');
  await settingsOpen(page);
  return { page, account };
}

/** A day written on this device only, after the last upload. */
const addLocalDay = (page: Page, date = '2026-02-10') =>
  run(page, (t, date) => t.db.observations.add({ date, bleeding: 'L', updatedAt: `${date}T08:00:00.000Z` }), date);

/** Marks the rendered column, so a new render can be told from the old one. */
const markColumn = (page: Page) => page.evaluate(() => ((document.querySelector('.settings') as HTMLElement).dataset.old = '1'));
const rendered = (page: Page) =>
  page.evaluate(() => {
    const column = document.querySelector<HTMLElement>('.settings');
    return column !== null && column.dataset.old === undefined;
  });

describe('deleting the account from the settings view', () => {
  const LABEL = 'Permanently delete my account';

  async function openDialog(page: Page) {
    await card(page, 'Account').getByRole('button', { name: 'Delete Account' }).click();
    const box = dialog(page);
    await box.waitFor();
    return box;
  }

  test.each<[string, (page: Page) => Promise<void>, string | null]>([
    [
      'no password',
      async (page) => {
        await dialog(page).getByRole('button', { name: LABEL }).click();
      },
      'Password is required',
    ],
    [
      'a wrong password',
      async (page) => {
        await page.locator('#delete-account-password').fill('not the password at all');
        await dialog(page).getByRole('button', { name: LABEL }).click();
      },
      'Incorrect password',
    ],
    [
      'the service out of reach',
      async (page) => {
        await page.route('**/api/auth/me', (route) =>
          route.request().method() === 'DELETE' ? route.abort('internetdisconnected') : route.continue(),
        );
        await page.locator('#delete-account-password').fill(PASSWORD);
        await dialog(page).getByRole('button', { name: LABEL }).click();
      },
      'Failed to fetch',
    ],
    ['Cancel', (page) => dialog(page).getByRole('button', { name: 'Cancel' }).click(), null],
    ['Escape', (page) => page.keyboard.press('Escape'), null],
    ['a click beside the box', (page) => page.mouse.click(5, 5), null],
  ])('%s keeps the account and every local record', async (_name, act, error) => {
    const { page, account } = await signedInDevice();
    const before = await deviceData(page);
    expect(before.observations).toHaveLength(HISTORY.length);
    await openDialog(page);
    await act(page);
    if (error === null) {
      await expect.poll(() => dialog(page).count()).toBe(0);
    } else {
      await expect.poll(() => page.locator('.delete-account-error').textContent()).toBe(error);
      const button = dialog(page).getByRole('button', { name: LABEL });
      expect(await button.isEnabled()).toBe(true);
    }
    await page.unrouteAll();
    expect(await deviceData(page)).toEqual(before);
    expect(await badge(page)).toBe(account.email);
    // Still an account with this password on the service.
    const other = await devices.open();
    await run(other, (t, a) => t.AuthClient.login(a.email, a.password), account);
  });

  test('the right password deletes the account on the service, empties this device and signs it out', async () => {
    const { page, account } = await signedInDevice();
    const box = await openDialog(page);
    expect(
      await box.evaluate((el) => [
        el.getAttribute('aria-modal'),
        el.getAttribute('aria-label'),
        getComputedStyle(el.firstElementChild!).padding,
      ]),
    ).toEqual(['true', 'Delete Account', '24px 22px']);
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('delete-account-password');
    expect(await box.locator('p').allTextContents()).toEqual([
      'This permanently deletes your account on our server and all backed-up observations, cycles, settings, and provider share links. This cannot be undone.',
      'Your on-device data will also be cleared on this device. To keep a copy, export it first via Data Management.',
      '',
    ]);
    const field = box.getByLabel('Enter your password to confirm');
    expect(await field.getAttribute('autocomplete')).toBe('current-password');
    // The eye shows the text and hands the focus back to the field; a second press hides it again.
    for (const [type, label] of [
      ['text', 'Hide password'],
      ['password', 'Show password'],
    ]) {
      await box.locator('.password-toggle').click();
      expect(await field.getAttribute('type')).toBe(type);
      expect(await box.locator('.password-toggle').getAttribute('aria-label')).toBe(label);
      expect(await page.evaluate(() => document.activeElement?.id)).toBe('delete-account-password');
    }

    // Held answer: the button waits, disabled, under its working label.
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    await page.route('**/api/auth/me', async (route) => {
      if (route.request().method() === 'DELETE') await held;
      await route.continue();
    });
    await field.fill(account.password);
    await box.getByRole('button', { name: LABEL }).click();
    const working = box.getByRole('button', { name: 'Deleting…' });
    await working.waitFor();
    expect(await working.isDisabled()).toBe(true);
    release();

    await expect.poll(() => toasts(page)).toContain('Account deleted');
    expect(await dialog(page).count()).toBe(0);
    await expect.poll(() => badge(page)).toBeNull();
    const account_ = card(page, 'Account');
    await account_.getByRole('button', { name: 'Sign In' }).waitFor();
    expect(await account_.getByLabel('Email').inputValue()).toBe('');
    expect(await account_.textContent()).not.toContain('signed out');
    expect(await page.locator('#auth-reminder-banner').count()).toBe(0);
    expect(await deviceData(page)).toMatchObject({
      observations: [],
      cycles: [],
      settings: [],
      keys: { authExpected: null, lastAccountEmail: null, lastAccountName: null, e2eKey: null },
    });

    // Gone on the service: the session ends and the password no longer signs in.
    expect((await page.request.get(`${service.origin}/api/auth/me`)).status()).toBe(401);
    const other = await devices.open();
    await expect(run(other, (t, a) => t.AuthClient.login(a.email, a.password), account)).rejects.toThrow('Incorrect email or password');
  });
});

describe('the Data Management card while signed in', () => {
  const HINTS: [string, string][] = [
    ['Compare with Server', 'Check whether this device and the server have any differences.'],
    ['Upload to Server', 'Saves this device’s data to the server, replacing what’s stored there.'],
    ['Download from Server', 'Replaces this device’s data with what’s on the server.'],
  ];

  test('upload on one device, download on another: the data arrives and the counts are told', async () => {
    const { page: a, account } = await signedInDevice();
    const data = card(a, 'Data Management');
    // The three buttons lead the card, each with its hint directly under it.
    for (const [i, [label, hint]] of HINTS.entries()) {
      const button = data.locator(':scope > button').nth(i);
      expect(await button.textContent()).toBe(label);
      expect(await button.evaluate((el) => el.nextElementSibling?.textContent)).toBe(hint);
    }
    await addLocalDay(a);
    await markColumn(a);
    await data.getByRole('button', { name: 'Upload to Server' }).click();
    await expect.poll(() => toasts(a)).toContain('Synced successfully');
    await expect.poll(() => rendered(a)).toBe(true);
    const onA = await deviceData(a);
    expect(onA.cycles.length).toBeGreaterThan(0);

    const b = await devices.open({ observations: [{ date: '2025-12-01', bleeding: 'L' }] });
    await run(b, (t, acc) => t.AuthClient.login(acc.email, acc.password), account);
    await b.goto(`${service.origin}/#/settings`);
    await settingsOpen(b);
    const questions: string[] = [];
    let answer = false;
    b.on('dialog', (d) => {
      questions.push(d.message());
      void (answer ? d.accept() : d.dismiss());
    });
    const downloads: string[] = [];
    b.on('request', (r) => {
      if (r.url().endsWith('/api/sync/download')) downloads.push(r.url());
    });
    const beforeB = await deviceData(b);

    // Refused: nothing is asked of the service and nothing changes.
    const download = card(b, 'Data Management').getByRole('button', { name: 'Download from Server' });
    await download.click();
    expect(questions).toEqual(['This will replace all local data with the server copy. Continue?']);
    expect(downloads).toEqual([]);
    expect(await download.isEnabled()).toBe(true);
    expect(await deviceData(b)).toEqual(beforeB);

    answer = true;
    await card(b, 'Data Management').getByRole('button', { name: 'Download from Server' }).click();
    await expect.poll(() => toasts(b)).toContain(`Downloaded ${onA.cycles.length} cycles and ${onA.observations.length} observations`);
    const onB = await deviceData(b);
    const content = (records: Record<string, unknown>[]) => records.map(({ id: _id, cycleId: _c, stamp: _s, ...rest }) => rest); // ids and derived fields are the device's own
    expect(content(onB.observations)).toEqual(content(onA.observations));
    expect(onB.cycles.map(({ startDate, endDate }) => [startDate, endDate])).toEqual(
      onA.cycles.map(({ startDate, endDate }) => [startDate, endDate]),
    );
    expect(onB.settings).toEqual(onA.settings);
    expect(onB.keys.lastSyncTime).not.toBe(beforeB.keys.lastSyncTime);
  });

  describe.each<[string, 'Upload to Server' | 'Download from Server']>([
    ['upload', 'Upload to Server'],
    ['download', 'Download from Server'],
  ])('a failed %s', (_name, label) => {
    test.each<[string, (page: Page) => Promise<string>]>([
      [
        'the service answers an error',
        async (page) => {
          await page.route('**/api/sync/*', (route) => route.fulfill({ status: 500, json: { error: 'The store is unavailable' } }));
          return 'The store is unavailable';
        },
      ],
      [
        'the service is stopped',
        async () => {
          await own.stop();
          return 'Failed to fetch';
        },
      ],
    ])('%s: the error is shown, the button given back, nothing written', async (_case, fail) => {
      own = await startService();
      const ownDevices = new Devices(
        () => browser,
        () => own.origin,
      );
      try {
        const { page } = await signedInDevice({}, ownDevices);
        await addLocalDay(page); // the server copy now differs: a download would change this device
        page.on('dialog', (d) => void d.accept());
        const before = await deviceData(page);
        const message = await fail(page);
        const button = card(page, 'Data Management').getByRole('button', { name: label });
        await button.click();
        await expect.poll(() => toasts(page)).toContain(message);
        expect(await button.evaluate((el) => [(el as HTMLButtonElement).disabled, el.classList.contains('btn-loading')])).toEqual([
          false,
          false,
        ]);
        expect(await toasts(page)).not.toContain('Synced successfully');
        expect(await deviceData(page)).toEqual(before);
      } finally {
        await ownDevices.closeAll();
        await own.stop();
      }
    });
  });

  test('Compare opens the dialog; an upload from it closes it and renders the view again', async () => {
    const { page } = await signedInDevice();
    await addLocalDay(page, '2026-02-11');
    await markColumn(page);
    await card(page, 'Data Management').getByRole('button', { name: 'Compare with Server' }).click();
    const box = dialog(page);
    expect(await box.getAttribute('aria-label')).toBe('Compare with Server');
    await box.getByText('1 day(s) only on this device').waitFor();
    await box.getByRole('button', { name: 'Upload this device → server' }).click();
    await expect.poll(() => toasts(page)).toContain('Uploaded this device’s data to the server');
    expect(await box.count()).toBe(0);
    await expect.poll(() => rendered(page)).toBe(true);

    await card(page, 'Data Management').getByRole('button', { name: 'Compare with Server' }).click();
    await dialog(page)
      .getByText(`✓ In sync. This device and your account both have ${HISTORY.length + 1} entries.`)
      .waitFor();
    await dialog(page).getByRole('button', { name: 'Done' }).click();
    expect(await dialog(page).count()).toBe(0);
  });
});

test.each<['light' | 'dark', number]>([
  ['light', 1100],
  ['dark', 1100],
  ['light', 390],
  ['dark', 390],
])('screenshots: %s, %i px wide', async (scheme, width) => {
  const dir = resolve(import.meta.dirname, 'screenshots');
  mkdirSync(dir, { recursive: true });
  const { page } = await signedInDevice({ colorScheme: scheme, viewport: { width, height: 820 } });
  await card(page, 'Data Management').evaluate((el) => window.scrollBy(0, el.getBoundingClientRect().top - 80)); // clear of the header
  await page.screenshot({ path: resolve(dir, `settings-data-signed-in-${scheme}-${width}.png`), animations: 'disabled' });
  await card(page, 'Account').getByRole('button', { name: 'Delete Account' }).click();
  await dialog(page).waitFor();
  await page.locator('#delete-account-password').fill('not the password at all');
  await dialog(page).getByRole('button', { name: 'Permanently delete my account' }).click();
  await page.locator('.delete-account-error', { hasText: 'Incorrect password' }).waitFor();
  await page.screenshot({ path: resolve(dir, `delete-account-${scheme}-${width}.png`), animations: 'disabled' });
});
