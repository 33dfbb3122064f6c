import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openApp, screenshot, storedRecords } from './harness';
import { cycleDays, generateHistory } from './history';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const title = (page: Page): Promise<string> => page.locator('.calendar-nav h2').innerText();
const prev = (page: Page) => page.locator('.calendar-nav-btn').first();
const next = (page: Page) => page.locator('.calendar-nav-btn').last();

describe('calendar with recorded data', () => {
  test('navigates across year boundaries and back to today', async () => {
    const { context, page } = await openApp(browser, {
      now: '2025-12-10T09:00:00',
      hash: '#/calendar',
      observations: cycleDays('2025-11-20', 21, { intercourseOn: [2] }),
    });
    await page.waitForSelector('.calendar-grid .calendar-day');
    expect(await title(page)).toBe('December 2025');
    expect(await page.locator('.calendar-day.today').innerText()).toContain('10');
    // Today alone is the current date for assistive technology, and only in its own month.
    expect(
      await page.locator('.calendar-grid [aria-current="date"]').evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.date)),
    ).toEqual(['2025-12-10']);

    await next(page).click();
    await expect.poll(() => title(page)).toBe('January 2026');
    expect(await page.locator('.calendar-grid [aria-current], .calendar-day.today').count()).toBe(0);
    for (let i = 0; i < 13; i++) await prev(page).click();
    await expect.poll(() => title(page)).toBe('December 2024');
    await next(page).click();
    await expect.poll(() => title(page)).toBe('January 2025');

    await page.getByRole('button', { name: 'Go to Today' }).click();
    await expect.poll(() => title(page)).toBe('December 2025');

    await prev(page).click();
    await expect.poll(() => title(page)).toBe('November 2025');
    const nov20 = page.locator('.calendar-day').filter({ hasText: /^20/ }).first();
    expect(await nov20.getAttribute('class')).toBe('calendar-day has-obs cycle-start');
    expect(await nov20.locator('.calendar-stamp-red').count()).toBe(1);
    const nov21 = page.locator('button.calendar-day').nth(20);
    expect(await nov21.getByRole('img', { name: 'intercourse recorded' }).count()).toBe(1);

    // Leaving and coming back starts again at the default month.
    await page.evaluate(() => {
      location.hash = '#/insights';
    });
    await page.evaluate(() => {
      location.hash = '#/calendar';
    });
    await expect.poll(() => title(page)).toBe('December 2025');
    await context.close();
  });

  test('a day opens the entry sheet; saving keeps the shown month', async () => {
    const { context, page } = await openApp(browser, {
      now: '2025-12-10T09:00:00',
      hash: '#/calendar',
      observations: cycleDays('2025-11-20', 3),
    });
    await page.waitForSelector('.calendar-grid .calendar-day');
    await prev(page).click();
    await expect.poll(() => title(page)).toBe('November 2025');
    await page.locator('button.calendar-day').nth(24).click(); // Nov 25, nothing recorded
    await expect.poll(() => page.locator('.modal-overlay h2').innerText()).toBe('New Observation');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => page.locator('button.calendar-day').nth(24).getAttribute('class')).toContain('has-obs');
    expect(await title(page)).toBe('November 2025');
    await context.close();
  });
});

describe('calendar for a new user', () => {
  test('opens on the sample month; saving a sample day stores a real observation', async () => {
    const { context, page } = await openApp(browser, { now: '2025-06-10T09:00:00', hash: '#/calendar' });
    await page.waitForSelector('.calendar-grid .calendar-day');
    expect(await title(page)).toBe('January 2025');
    expect(await page.locator('.calendar-day.cycle-start').count()).toBe(2);
    await next(page).click();
    await expect.poll(() => title(page)).toBe('February 2025');
    await page.getByRole('button', { name: 'Go to Sample Month' }).click();
    await expect.poll(() => title(page)).toBe('January 2025');

    await page.locator('button.calendar-day').nth(10).click(); // Jan 11: sample "6K x2"
    await expect.poll(() => page.locator('.modal-overlay h2').innerText()).toBe('Edit Observation');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => page.locator('.calendar-day.has-obs').count()).toBe(1);
    expect(await page.locator('.btn-block').innerText()).toBe('Go to Today');
    const saved = await storedRecords<{ date: string; mucusStretch?: string }>(page, 'observations');
    expect(saved.map((o) => [o.date, o.mucusStretch])).toEqual([['2025-01-11', '6']]);
    await context.close();
  });

  test('with the sample dismissed it opens on the current month', async () => {
    const { context, page } = await openApp(browser, {
      now: '2025-06-10T09:00:00',
      hash: '#/calendar',
      storage: { sampleDismissed: 'true' },
    });
    await page.waitForSelector('.calendar-grid .calendar-day');
    expect(await title(page)).toBe('June 2025');
    expect(await page.locator('.has-obs').count()).toBe(0);
    expect(await page.locator('.btn-block').innerText()).toBe('Go to Today');
    await context.close();
  });
});

describe('screenshots', () => {
  const history = generateHistory(4, '2025-02-04');
  for (const colorScheme of ['light', 'dark'] as const) {
    for (const width of [1100, 390]) {
      test(`calendar ${colorScheme} ${width}`, async () => {
        const viewport = { width, height: width > 500 ? 820 : 844 };
        for (const [name, observations] of [
          ['sample', []],
          ['history', history],
        ] as const) {
          const { context, page } = await openApp(browser, {
            now: '2025-02-05T09:00:00',
            colorScheme,
            viewport,
            observations: [...observations],
            hash: '#/calendar',
          });
          await page.waitForSelector('.calendar-grid .calendar-day', { timeout: 30_000 });
          await page.evaluate(() => document.fonts.ready);
          await screenshot(page, `calendar-${name}-${colorScheme}-${width}`);
          await context.close();
        }
      });
    }
  }
});
