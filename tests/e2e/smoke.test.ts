import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchBrowser, openApp } from './harness';

let browser: Browser;
beforeAll(async () => { browser = await launchBrowser(); });
afterAll(async () => { await browser?.close(); });

test('the app page loads with seeded data', async () => {
  const { context, page } = await openApp(browser, { observations: [{ date: '2025-01-01', bleeding: 'H' }] });
  expect(await page.title()).toContain('Tessary');
  const count = await page.evaluate(() => new Promise<number>((res) => {
    const r = indexedDB.open('Dayledger');
    r.onsuccess = () => { const q = r.result.transaction('observations').objectStore('observations').count(); q.onsuccess = () => res(q.result); };
  }));
  expect(count).toBe(1);
  await context.close();
});
