/**
 * View rendering times in headless Chromium with generated histories of 1, 2,
 * 5 and 10 years: chart view, Save in the entry sheet to the redrawn chart,
 * calendar month, insights. Figures are printed and written to
 * bench/results/views.txt; nothing is asserted.
 */
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openApp } from '../tests/e2e/harness';
import { cycleCountOf, generateHistory } from '../tests/e2e/history';
import { addDays } from '../web/core/dates';

// The real clock: a fixed test clock would also freeze the page's performance timer.
const TODAY_IN_PAGE = new Intl.DateTimeFormat('en-CA', { timeZone: 'America/New_York' }).format(new Date());
const LAST_RECORDED = addDays(TODAY_IN_PAGE, -1);
const YEARS = [1, 2, 5, 10];
const RUNS = 7;

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

interface Timing {
  inserted: number;
  painted: number;
  closed?: number;
  complete?: number;
}

/**
 * Runs `start` in the page and times until an element matching `selector`
 * that was not there before is in #main-content (inserted), and until the
 * second frame after that (painted: layout and paint done).
 */
async function timeUntil(page: Page, selector: string, start: 'route' | 'save', hash = '', rows = 0): Promise<Timing> {
  return page.evaluate(
    ({ selector, start, hash, rows }) =>
      new Promise<Timing>((resolveTiming, reject) => {
        const main = document.getElementById('main-content');
        if (!main) return reject(new Error('no #main-content'));
        const before = new Set(main.querySelectorAll(selector));
        let t0 = 0;
        let inserted: number | undefined;
        let painted: number | undefined;
        let complete: number | undefined;
        const finish = (): void => {
          if (painted === undefined || (rows > 0 && complete === undefined)) return;
          observer.disconnect();
          resolveTiming({
            inserted: inserted ?? NaN,
            painted,
            ...(closed === undefined ? {} : { closed }),
            ...(complete === undefined ? {} : { complete }),
          });
        };
        const observer = new MutationObserver(() => {
          const fresh = [...main.querySelectorAll(selector)].find((el) => !before.has(el));
          if (!fresh) return;
          const now = performance.now() - t0;
          if (inserted === undefined) {
            inserted = now;
            requestAnimationFrame(() =>
              requestAnimationFrame(() => {
                painted = performance.now() - t0;
                finish();
              }),
            );
          }
          // Every row of the history in the new table.
          if (rows > 0 && complete === undefined && fresh.querySelectorAll('.cycle-row').length >= rows) {
            complete = now;
            finish();
          }
        });
        // For a save: when the sheet went away (the save and the cycle evaluation are done).
        let closed: number | undefined;
        const sheetWatch = new MutationObserver(() => {
          if (closed === undefined && !document.querySelector('.modal-overlay')) {
            closed = performance.now() - t0;
            sheetWatch.disconnect();
          }
        });
        if (start === 'save') sheetWatch.observe(document.body, { childList: true });
        observer.observe(main, { childList: true, subtree: true });
        t0 = performance.now();
        if (start === 'route') location.hash = hash;
        else {
          const save = [...document.querySelectorAll<HTMLButtonElement>('.modal-overlay button')].find((b) => b.textContent === 'Save');
          if (!save) return reject(new Error('no Save button'));
          save.click();
        }
      }),
    { selector, start, hash, rows },
  );
}

async function route(page: Page, hash: string, selector: string): Promise<void> {
  await page.evaluate((hash) => {
    location.hash = hash;
  }, hash);
  await page.waitForSelector(`#main-content ${selector}`);
}

const median = (xs: number[]): number => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;
const fmt = (xs: Timing[]): string => {
  const closed = xs.flatMap((x) => (x.closed === undefined ? [] : [x.closed]));
  const complete = xs.flatMap((x) => (x.complete === undefined ? [] : [x.complete]));
  return (
    `${median(xs.map((x) => x.inserted))
      .toFixed(1)
      .padStart(7)} ms (painted ${median(xs.map((x) => x.painted))
      .toFixed(1)
      .padStart(7)} ms)` +
    (complete.length ? `; all rows ${median(complete).toFixed(1)} ms` : '') +
    (closed.length ? `; sheet closed ${median(closed).toFixed(1)} ms` : '')
  );
};

test('view rendering with growing histories', async () => {
  const lines: string[] = [
    `View rendering, headless Chromium, median of ${RUNS} runs (Save: ${Math.ceil(RUNS / 2)} runs).`,
    '"ms" is from the start (route change or Save click) to the view in the document;',
    '"painted" adds the two frames after it (layout and paint); the chart shows its newest',
    '12 rows first, "all rows" is when every row is in the table; "sheet closed" is when',
    'the save (with the cycle evaluation of the whole history) had finished.',
    '',
  ];
  for (const years of YEARS) {
    const observations = generateHistory(years, LAST_RECORDED);
    const { context, page } = await openApp(browser, { observations });
    await page.waitForSelector('#main-content .chart-table', { timeout: 120_000 });
    const cycles = await page.locator('.cycle-row').count();

    const chart: Timing[] = [];
    const calendar: Timing[] = [];
    const insights: Timing[] = [];
    for (let i = 0; i < RUNS; i++) {
      await route(page, '#/insights', '.insights, .empty-state');
      chart.push(await timeUntil(page, '.chart-table', 'route', '#/chart', cycles));
      calendar.push(await timeUntil(page, '.calendar-grid button.calendar-day', 'route', '#/calendar'));
      insights.push(await timeUntil(page, '.insights', 'route', '#/insights'));
    }

    // Save from the sheet opened on today's cell of the newest row; "sheet closed" is when the save finished.
    await route(page, '#/chart', '.chart-table');
    const save: Timing[] = [];
    for (let i = 0; i < Math.ceil(RUNS / 2); i++) {
      // The newest row's last tappable cell is today's.
      await page.locator('.cycle-row').first().locator('.stamp').last().click();
      await page.waitForSelector('.modal-overlay');
      save.push(await timeUntil(page, '.chart-table', 'save', '', cycles));
      await page.waitForSelector('.modal-overlay', { state: 'detached' });
    }

    lines.push(
      `${String(years).padStart(2)} years: ${observations.length} observations, ${cycles} cycles (${cycleCountOf(observations)} generated)`,
      `   chart view       ${fmt(chart)}`,
      `   Save → chart     ${fmt(save)}`,
      `   calendar month   ${fmt(calendar)}`,
      `   insights         ${fmt(insights)}`,
      '',
    );
    await context.close();
  }
  lines.push('Targets: chart view < 250 ms, Save to redrawn chart < 400 ms.');
  const text = lines.join('\n');
  console.log(text);
  const dir = resolve(import.meta.dirname, 'results');
  mkdirSync(dir, { recursive: true });
  writeFileSync(resolve(dir, 'views.txt'), `${text}\n`);
});
