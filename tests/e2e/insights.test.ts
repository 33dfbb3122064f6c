import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { addDays } from '../../web/core/dates';
import type { Observation } from '../../web/core/records';
import { exposeModule, launchBrowser, withApp as withFreshApp, type AppOptions } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

function withApp(options: AppOptions, run: (page: Page) => Promise<void>): Promise<void> {
  return withFreshApp(browser, { now: '2025-03-10T09:00:00', hash: '#/insights', ...options }, run);
}

/** A cycle of `length` recorded days: flow, dry days, a marked Peak Day on `peak` (1-based) when given. */
function cycle(start: string, length: number, peak?: number): Observation[] {
  return Array.from({ length }, (_, i) => {
    const day = i + 1;
    const o: Observation = { date: addDays(start, i), isPeakDay: day === peak, intercourse: false };
    if (day === 1) o.bleeding = 'H';
    else if (day === 2) o.bleeding = 'M';
    else if (day === 3) o.bleeding = 'L';
    else if (day === peak) Object.assign(o, { mucusStretch: '10', mucusCharacteristics: ['K'] });
    else o.mucusStretch = '0';
    return o;
  });
}

const figures = (page: Page): Promise<string[][]> =>
  page.locator('.insights-stat').evaluateAll((els) => els.map((el) => [...el.children].map((c) => c.textContent ?? '')));

describe('insights view', () => {
  test('empty state without data', async () => {
    await withApp({}, async (page) => {
      await expect
        .poll(() => page.locator('#main-content .empty-state').textContent())
        .toBe('No Insights YetRecord a few observations and your cycle summary and trends will appear here.');
      expect(await page.locator('#main-content .card').count()).toBe(0);
      expect(await page.locator('.nav-item.active').getAttribute('data-view')).toBe('insights');
    });
  });

  test('figures and bars of a seeded history', async () => {
    // Lengths 28 and 29 (average 28.5, shown as 29), then an open cycle.
    const observations = [...cycle('2025-01-01', 28, 14), ...cycle('2025-01-29', 29, 15), ...cycle('2025-02-27', 3)];
    await withApp({ observations }, async (page) => {
      await expect
        .poll(() => figures(page))
        .toEqual([
          ['Cycles recorded', '3'],
          ['Observations', '60'],
          ['Average cycle length', '29 days'],
          ['Latest peak day', 'Feb 12'],
        ]);
      expect(await page.locator('.section-label').allTextContents()).toEqual(['Summary', 'Cycle length trend', 'Follow-up figures']);
      const chart = page.locator('.insights-trend svg[role="img"]');
      expect(await chart.getAttribute('aria-label')).toBe('Cycle length trend across 2 completed cycles');
      expect(await chart.getAttribute('viewBox')).toBe('0 0 320 180');
      const bars = await chart
        .locator('rect')
        .evaluateAll((els) => els.map((el) => ['x', 'y', 'width', 'height', 'rx', 'fill'].map((a) => el.getAttribute(a))));
      const h = (28 / 29) * 142;
      expect(bars).toEqual([
        ['62', String(16 + (142 - h)), '36', String(h), '3', 'var(--accent)'],
        ['222', '16', '36', '142', '3', 'var(--accent)'],
      ]);
      expect(await chart.locator('text').allTextContents()).toEqual(['28', '1', '29', '2']);
      const width = await chart.evaluate((el) => [el.getBoundingClientRect().width, el.parentElement!.clientWidth]);
      expect(width[0]).toBeGreaterThan(width[1]! - 40);
    });
  });

  test('only an open cycle: no average and no trend, but its peak day', async () => {
    await withApp({ observations: cycle('2025-02-20', 16, 12) }, async (page) => {
      await expect
        .poll(() => figures(page))
        .toEqual([
          ['Cycles recorded', '1'],
          ['Observations', '16'],
          ['Latest peak day', 'Mar 3'],
        ]);
      expect(await page.locator('svg[role="img"]').count()).toBe(0);
    });
  });
});

const tableTexts = (page: Page, selector: string): Promise<string[][]> =>
  page.locator(`${selector} tr`).evaluateAll((rows) => rows.map((row) => [...row.children].map((c) => c.textContent ?? '')));

describe('follow-up figures', () => {
  test('per cycle newest first, mean and range, the post-peak plot; the CSV summary holds the same counts', async () => {
    const observations = [...cycle('2025-01-01', 28, 14), ...cycle('2025-01-29', 29, 15), ...cycle('2025-02-27', 3)];
    await withApp({ observations }, async (page) => {
      const card = page.locator('section.follow-up');
      await card.waitFor();
      expect(await card.locator('h3').textContent()).toBe('Follow-up figures');
      expect(await tableTexts(page, '.follow-up-cycles tbody')).toEqual([
        ['3', 'Feb 27, 2025', 'open', '—', '—', '0'],
        ['2', 'Jan 29, 2025', '29', '15', '14', '1'],
        ['1', 'Jan 1, 2025', '28', '14', '14', '1'],
      ]);
      expect(await tableTexts(page, '.follow-up-summary tbody')).toEqual([
        ['Last 6 (2 finished)', '28.5 (28–29)', '14.5 (14–15)', '14.0 (14–14)', '1.0 (1–1)'],
        ['Last 12 (2 finished)', '28.5 (28–29)', '14.5 (14–15)', '14.0 (14–14)', '1.0 (1–1)'],
      ]);
      const plot = card.locator('svg[role="img"]');
      expect(await plot.getAttribute('aria-label')).toBe(
        'Post-peak phase length in days per cycle, oldest first: cycle 1: 14, cycle 2: 14',
      );
      expect(await plot.locator('rect').count()).toBe(2);

      // The chart CSV's cycle summary, from the same stored cycles, holds the same counts.
      await exposeModule(page, 'web/data/transfer.ts', 'transfer');
      const csv = await page.evaluate(() =>
        (window as unknown as { transfer: { ChartTransfer: { exportCSV(): Promise<string> } } }).transfer.ChartTransfer.exportCSV(),
      );
      const summary = csv.split('\n').slice(csv.split('\n').indexOf('Cycle Summary') + 2);
      const fromCsv = summary.reverse().map((line) => {
        const [number, , end, length, , peakNumber, postPeak] = line.split(',');
        return [number, end === '(current)' ? 'open' : length, peakNumber || '—', postPeak || '—'];
      });
      const shown = (await tableTexts(page, '.follow-up-cycles tbody')).map(([n, , length, peak, post]) => [n, length, peak, post]);
      expect(shown).toEqual(fromCsv);
    });
  });
});

describe('insights screenshots', () => {
  const history: Observation[] = [];
  let start = '2024-03-01';
  for (const length of [27, 29, 31, 28, 26, 30, 33, 28, 29, 27, 32, 28]) {
    history.push(...cycle(start, length, length - 13));
    start = addDays(start, length);
  }
  history.push(...cycle(start, 5));
  for (const colorScheme of ['light', 'dark'] as const) {
    for (const width of [1100, 390]) {
      test(`${colorScheme} at ${width}px`, async () => {
        const viewport = { width, height: width > 600 ? 820 : 844 };
        await withApp({ observations: history, colorScheme, viewport }, async (page) => {
          await expect.poll(() => page.locator('.insights-trend svg[role="img"] rect').count()).toBe(12);
          const dir = resolve(import.meta.dirname, 'screenshots');
          mkdirSync(dir, { recursive: true });
          await page.screenshot({ path: resolve(dir, `insights-${colorScheme}-${width}.png`) });
        });
      });
    }
    for (const width of [1280, 390]) {
      test(`follow-up figures, ${colorScheme} at ${width}px: the tables scroll in their own box, never the page`, async () => {
        const viewport = { width, height: width > 600 ? 820 : 844 };
        await withApp({ observations: history, colorScheme, viewport }, async (page) => {
          const card = page.locator('section.follow-up');
          await expect.poll(() => card.locator('.follow-up-cycles tbody tr').count()).toBe(13);
          expect(await card.locator('svg[role="img"] rect').count()).toBe(12);
          const page_ = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
          expect(page_[0]).toBeLessThanOrEqual(page_[1]!);
          const box = await card
            .locator('.follow-up-scroll')
            .last()
            .evaluate((el) => [el.scrollWidth, el.clientWidth]);
          if (width === 390) expect(box[0]).toBeGreaterThan(box[1]!);
          else expect(box[0]).toBe(box[1]);
          const dir = resolve(import.meta.dirname, 'screenshots');
          mkdirSync(dir, { recursive: true });
          // Tall enough for the whole card, clear of the fixed header and navigation.
          await page.setViewportSize({ width, height: 2600 });
          await card.screenshot({ path: resolve(dir, `insights-follow-up-${colorScheme}-${width}.png`) });
        });
      });
    }
  }
});
