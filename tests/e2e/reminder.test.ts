import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, screenshot, storedRecords, withApp } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

// The page runs in New York; the times carry its offset so that the test process's own zone does not matter.
const EVENING = '2025-03-10T20:59:00-04:00';
const LATE = '2025-03-10T22:00:00-04:00';

const banner = (page: Page) => page.locator('#day-reminder-banner');
const dialog = (page: Page) => page.locator('.modal-overlay[role="dialog"]');
const reminderCard = (page: Page) =>
  page.locator('.settings .card', { has: page.locator('.section-label', { hasText: 'Daily Reminder' }) });

test('Settings: the reminder is off at 21:00 at first; switching it on and picking a time store both', async () => {
  await withApp(browser, { hash: '#/settings', now: '2025-03-10T09:00:00' }, async (page) => {
    const toggle = reminderCard(page).locator('input[role="switch"]');
    const time = reminderCard(page).locator('input[type="time"]');
    await toggle.waitFor({ state: 'attached' });
    expect([await toggle.isChecked(), await time.inputValue()]).toEqual([false, '21:00']);
    await reminderCard(page).locator('.switch').click();
    await time.fill('20:15');
    await time.blur();
    await expect
      .poll(async () => (await storedRecords(page, 'settings'))[0])
      .toEqual({ id: 1, defaultView: 'chart', dailyReminder: true, reminderTime: '20:15' });
    await reminderCard(page).scrollIntoViewIfNeeded();
    await screenshot(page, 'reminder-settings');
  });
});

test('the banner comes at her time while the app is open, once a day, and "Record today" opens today’s sheet', async () => {
  await withApp(browser, { clock: true, now: EVENING, settings: { dailyReminder: true } }, async (page) => {
    await page.waitForSelector('.chart-container, .sample-banner, .empty-state');
    expect(await banner(page).count()).toBe(0);
    await page.clock.runFor(2 * 60_000);
    await banner(page).waitFor();
    expect(await banner(page).locator('.day-reminder-text').textContent()).toBe('You haven’t recorded today yet.');
    expect(await page.evaluate(() => localStorage.getItem('dayReminderShown'))).toBe('2025-03-10');
    await screenshot(page, 'reminder-banner');

    await banner(page).getByRole('button', { name: 'Record today' }).click();
    await dialog(page).waitFor();
    expect(await dialog(page).getAttribute('aria-label')).toBe('New Observation');
    expect(await dialog(page).locator('input[type="date"]').inputValue()).toBe('2025-03-10');
    expect(await banner(page).count()).toBe(0);

    await page.reload();
    await page.waitForSelector('#main-content:not([aria-busy])', { state: 'attached' });
    await page.clock.runFor(1000);
    expect(await banner(page).count()).toBe(0);
  });
});

test.each([
  ['today unrecorded (yesterday is): the banner', [{ date: '2025-03-09', bleeding: 'M' }], '2025-03-10'],
  ['today recorded: none', [{ date: '2025-03-10', bleeding: 'M' }], null],
])('opened after her time, %s', async (_name, observations, shownOn) => {
  await withApp(browser, { now: LATE, settings: { dailyReminder: true }, observations }, async (page) => {
    await page.waitForSelector('.chart-container');
    await expect.poll(() => page.evaluate(() => localStorage.getItem('dayReminderShown'))).toBe(shownOn);
    await page.waitForTimeout(300);
    expect(await banner(page).count()).toBe(shownOn ? 1 : 0);
  });
});
