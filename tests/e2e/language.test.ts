import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openApp, screenshot } from './harness';
import { cycleDays } from './history';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

/** The catalogue chunks the page fetches when it loads again, by language, e.g. ["es"]. */
async function cataloguesOnReload(page: Page): Promise<string[]> {
  const found: string[] = [];
  const note = (request: { url(): string }): void => {
    const lang = /\/messages-(\w+)-[\w-]+\.js$/.exec(request.url())?.[1];
    if (lang !== undefined) found.push(lang);
  };
  page.on('request', note);
  await page.reload();
  await page.waitForSelector('.calendar-nav h2');
  page.off('request', note);
  return found;
}

const pageLanguage = (page: Page): Promise<string> => page.evaluate(() => document.documentElement.lang);

describe('the language of the app', () => {
  test.each([
    ['es-MX', {}, 'es', 'Marzo de 2025'],
    ['en-US', {}, 'en', 'March 2025'],
    ['de-DE', {}, 'en', 'March 2025'],
    ['en-GB', { language: 'es' }, 'es', 'Marzo de 2025'],
    ['es-ES', { language: 'en' }, 'en', 'March 2025'],
  ])('system %s with stored choice %j speaks %s and loads only its texts', async (locale, storage, lang, month) => {
    const { context, page } = await openApp(browser, {
      locale,
      storage,
      now: '2025-03-10T09:00:00',
      hash: '#/calendar',
      observations: cycleDays('2025-03-01', 5),
      blockServiceWorkers: true,
    });
    await page.waitForSelector('.calendar-nav h2');
    expect(await pageLanguage(page)).toBe(lang);
    expect(await page.locator('.calendar-nav h2').innerText()).toBe(month);
    expect(await cataloguesOnReload(page)).toEqual([lang]);
    await context.close();
  });

  test('her choice in Settings repaints the app in that language and outlives a restart', async () => {
    const { context, page } = await openApp(browser, { locale: 'es-ES', hash: '#/settings', blockServiceWorkers: true });
    const select = page.locator('select.settings-language');
    await select.waitFor();
    expect(await select.locator('option').allInnerTexts()).toEqual(['Idioma del sistema (Español)', 'English', 'Español']);
    await screenshot(page, 'language-settings-es');
    await Promise.all([page.waitForEvent('load'), select.selectOption('en')]);
    await page.locator('select.settings-language').waitFor();
    expect(await pageLanguage(page)).toBe('en');
    expect(await page.locator('select.settings-language option').allInnerTexts()).toEqual([
      'System language (Español)',
      'English',
      'Español',
    ]);
    await page.reload();
    await page.locator('select.settings-language').waitFor();
    expect(await pageLanguage(page)).toBe('en');
    await Promise.all([page.waitForEvent('load'), page.locator('select.settings-language').selectOption('system')]);
    await page.locator('select.settings-language').waitFor();
    expect(await pageLanguage(page)).toBe('es');
    expect(await page.evaluate(() => localStorage.getItem('language'))).toBeNull();
    await context.close();
  });
});
