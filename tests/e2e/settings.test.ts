import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, screenshot, storedRecords, withApp } from './harness';
import { cycleCountOf, generateHistory } from './history';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const card = (page: Page, title: string) => page.locator('.settings .card', { has: page.locator('.section-label', { hasText: title }) });
const settingsRecord = async (page: Page) => (await storedRecords(page, 'settings'))[0];

test('theme, default view and infertile pattern persist, each changing only its own field', async () => {
  await withApp(browser, { hash: '#/settings', rawSettings: { id: 1, defaultView: 'chart', fromOtherDevice: 'kept' } }, async (page) => {
    await card(page, 'Theme').locator('.toggle-btn', { hasText: 'Dark' }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    await expect.poll(() => card(page, 'Theme').locator('.toggle-btn.active').textContent()).toBe('Dark');

    await card(page, 'Default View').locator('.toggle-btn', { hasText: 'Calendar' }).click();
    await expect.poll(() => card(page, 'Default View').locator('.toggle-btn.active').textContent()).toBe('Calendar');

    const area = card(page, 'Infertile pattern').locator('textarea');
    await area.fill('Dry, nothing to see or touch — «сухо»');
    await area.blur();
    await expect
      .poll(() => settingsRecord(page))
      .toEqual({
        id: 1,
        defaultView: 'calendar',
        theme: 'dark',
        fromOtherDevice: 'kept',
        bipDescription: 'Dry, nothing to see or touch — «сухо»',
      });

    await page.reload();
    await page.waitForSelector('.settings');
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    expect(await card(page, 'Infertile pattern').locator('textarea').inputValue()).toBe('Dry, nothing to see or touch — «сухо»');
    // The start route does not follow the default view.
    await page.goto(page.url().replace(/#.*$/, ''));
    await page.waitForSelector('.chart-container, .sample-banner, .empty-state');
    expect(await page.evaluate(() => location.hash)).toBe('');

    await page.goto(page.url().replace(/#.*$/, '') + '#/settings');
    const again = card(page, 'Infertile pattern').locator('textarea');
    await again.fill('');
    await again.blur();
    await expect.poll(() => settingsRecord(page)).toEqual({ id: 1, defaultView: 'calendar', theme: 'dark', fromOtherDevice: 'kept' });
  });
});

test('a corrupt settings record still shows the view with the defaults', async () => {
  await withApp(
    browser,
    { hash: '#/settings', rawSettings: { id: 1, defaultView: ['x'], theme: 7, bipDescription: { a: 1 } } },
    async (page) => {
      await expect.poll(() => card(page, 'Default View').locator('.toggle-btn.active').textContent()).toBe('Chart');
      expect(await card(page, 'Theme').locator('.toggle-btn.active').textContent()).toBe('System');
      expect(await card(page, 'Infertile pattern').locator('textarea').inputValue()).toBe('');
    },
  );
});

test('opening Settings twice in quick succession yields one copy', async () => {
  await withApp(browser, {}, async (page) => {
    await page.evaluate(() => {
      location.hash = '#/settings';
      location.hash = '#/chart';
      location.hash = '#/settings';
    });
    await page.waitForSelector('.settings');
    await page.waitForTimeout(300);
    expect(await page.locator('#main-content .settings').count()).toBe(1);
    expect(await page.locator('#main-content .card .section-label', { hasText: 'Data Management' }).count()).toBe(1);
  });
});

describe('sample chart controls', () => {
  test('the switch shows the sample chart instead of the user’s, and off again', async () => {
    await withApp(browser, { hash: '#/settings', observations: generateHistory(0.2, '2025-02-28') }, async (page) => {
      await card(page, 'Default View').locator('.switch').click();
      expect(await page.evaluate(() => localStorage.getItem('forceSampleChart'))).toBe('true');
      await page.evaluate(() => {
        location.hash = '#/chart';
      });
      await page.waitForSelector('.sample-banner');
      await page.evaluate(() => {
        location.hash = '#/settings';
      });
      await card(page, 'Default View').locator('.switch').click();
      expect(await page.evaluate(() => localStorage.getItem('forceSampleChart'))).toBeNull();
    });
  });

  test('"Show Sample Data" brings a dismissed sample back on the chart', async () => {
    await withApp(browser, { hash: '#/settings', storage: { sampleDismissed: 'true' } }, async (page) => {
      await page.locator('.settings button', { hasText: 'Show Sample Data' }).click();
      await page.waitForSelector('.sample-banner');
      expect(await page.evaluate(() => [location.hash, localStorage.getItem('sampleDismissed')])).toEqual(['#/chart', null]);
    });
  });
});

test('"Print Chart" prints the chart view with every row of a long history', async () => {
  const observations = generateHistory(3, '2025-02-28');
  await withApp(browser, { hash: '#/settings', observations, now: '2025-03-01T10:00:00-05:00' }, async (page) => {
    await page.evaluate(() => {
      window.print = () => {
        (window as unknown as { printed: unknown }).printed = [location.hash, document.querySelectorAll('#main-content .cycle-row').length];
      };
    });
    await page.locator('.settings button', { hasText: 'Print Chart' }).click();
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { printed?: unknown }).printed))
      .toEqual(['#/chart', cycleCountOf(observations)]);
  });
});

describe('looks', () => {
  test.each([
    ['light', 1100],
    ['dark', 1100],
    ['light', 390],
    ['dark', 390],
  ] as const)('%s at %i px: nothing overflows the window', async (scheme, width) => {
    await withApp(browser, { hash: '#/settings', colorScheme: scheme, viewport: { width, height: 844 } }, async (page) => {
      await page.waitForSelector('.settings-version');
      await page.evaluate(() => document.fonts.ready);
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(width);
      await screenshot(page, `settings-${scheme}-${width}`);
    });
  });
});

describe('feedback', () => {
  test('the dialog sends to /api/feedback, answered by the test; a failure is shown and Send works again', async () => {
    await withApp(browser, { hash: '#/settings' }, async (page) => {
      const bodies: unknown[] = [];
      let answer = { status: 400, body: '{"error":"Message too long"}' };
      await page.route('**/api/feedback', async (route) => {
        bodies.push([route.request().method(), route.request().headers()['content-type'], route.request().postDataJSON()]);
        await route.fulfill({ status: answer.status, contentType: 'application/json', body: answer.body });
      });
      await page.locator('#feedback-open-btn').click();
      const dialog = page.locator('.modal-overlay[role="dialog"][aria-label="Send Feedback"]');
      await dialog.waitFor();
      await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('feedback-message');

      await page.locator('#feedback-send').click();
      expect(await page.locator('#feedback-error').textContent()).toBe('Please enter a message.');
      expect(bodies).toEqual([]);

      await page.locator('#feedback-message').fill('  The export, "quoted", works — спасибо  ');
      await page.locator('#feedback-name').fill(' Ann ');
      await page.locator('#feedback-send').click();
      await expect.poll(() => page.locator('#feedback-error').textContent()).toBe('Message too long');
      expect(await page.locator('#feedback-send').textContent()).toBe('Send');
      expect(bodies).toEqual([['POST', 'application/json', { message: 'The export, "quoted", works — спасибо', name: 'Ann' }]]);

      answer = { status: 204, body: '' };
      await page.locator('#feedback-send').click();
      await dialog.waitFor({ state: 'detached' });
      await expect.poll(() => page.locator('.toast').last().textContent()).toBe('Feedback sent — thank you!');
    });
  });

  test('Escape and Cancel close the dialog without sending', async () => {
    await withApp(browser, { hash: '#/settings' }, async (page) => {
      let requests = 0;
      await page.route('**/api/feedback', (route) => {
        requests++;
        return route.fulfill({ status: 204 });
      });
      for (const close of [
        () => page.keyboard.press('Escape'),
        () => page.locator('#feedback-cancel').click(),
        () => page.locator('#feedback-close').click(),
      ]) {
        await page.locator('#feedback-open-btn').click();
        await page.locator('#feedback-message').fill('draft');
        await close();
        await page.locator('.modal-overlay').waitFor({ state: 'detached' });
      }
      expect(requests).toBe(0);
    });
  });
});
