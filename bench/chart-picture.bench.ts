/**
 * The chart picture in headless Chromium: time from the stored data to the
 * file offered for saving (pages drawn and encoded, zipped when more than
 * one), for 1 year and for 10 years followed by an open cycle of 600
 * recorded days; with the pages, bytes and pixels. The first page of each
 * is written to bench/results/ for looking at. Figures are printed and
 * written to bench/results/chart-picture.txt; nothing is asserted. The same
 * figures in the desktop program come from bench/chart-picture-host.sh.
 */
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { exposeModule, launchBrowser, openApp } from '../tests/e2e/harness';
import { cycleCountOf, generateHistory } from '../tests/e2e/history';
import { ms } from './figures';
import { addDays } from '../web/core/dates';
import type { Observation } from '../web/core/records';

// The real clock: a fixed test clock would also freeze the page's performance timer.
const TODAY_IN_PAGE = new Intl.DateTimeFormat('en-CA', { timeZone: 'America/New_York' }).format(new Date());
const RUNS = 5;
const OPEN_DAYS = 600;

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

/** `years` of cycles, then (with `openDays`) an open cycle of that many recorded days through today. */
function history(years: number, openDays: number): Observation[] {
  if (openDays === 0) return generateHistory(years, addDays(TODAY_IN_PAGE, -1));
  const openStart = addDays(TODAY_IN_PAGE, -(openDays - 1));
  const open: Observation[] = Array.from({ length: openDays }, (_, i) => ({
    date: addDays(openStart, i),
    isPeakDay: false,
    intercourse: false,
    ...(i === 0 ? { bleeding: 'H' } : { mucusStretch: '0', frequency: 'x1' }),
  }));
  return [...generateHistory(years, addDays(openStart, -1)), ...open];
}

/** CPU seconds used so far by the browser's renderer processes (one page is open at a time). */
async function rendererCpu(): Promise<number> {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = (await cdp.send('SystemInfo.getProcessInfo')) as { processInfo: { type: string; cpuTime: number }[] };
  await cdp.detach();
  return processInfo.filter((p) => p.type === 'renderer').reduce((sum, p) => sum + p.cpuTime, 0);
}

interface Run {
  time: number;
  cpu: number;
  pages: { width: number; height: number }[];
  bytes: number;
  first: string;
}

const SCENARIOS = [
  { name: '1 year', years: 1, openDays: 0, file: 'chart-picture-1-year.png' },
  { name: `10 years + ${OPEN_DAYS}-day open cycle`, years: 10, openDays: OPEN_DAYS, file: 'chart-picture-10-years.png' },
];

test('the chart picture of 1 year and of 10 years with a 600-day open cycle', async () => {
  const dir = resolve(import.meta.dirname, 'results');
  mkdirSync(dir, { recursive: true });
  const lines = [
    `Chart picture, headless Chromium: data to the file offered, median of ${RUNS} runs after one warm-up (load average ${loadavg()[0]!.toFixed(1)}).`,
  ];
  for (const scenario of SCENARIOS) {
    const observations = history(scenario.years, scenario.openDays);
    const { context, page } = await openApp(browser, { observations, blockServiceWorkers: true });
    await page.waitForSelector('#main-content .chart-table', { timeout: 120_000 });
    await exposeModule(page, 'web/views/chart/chart-picture.ts', 'picture');
    await exposeModule(page, 'web/views/chart/chart-image.ts', 'chartImage');
    const runs: Run[] = [];
    for (let i = 0; i <= RUNS; i++) {
      const cpu = await rendererCpu();
      const made = await page.evaluate(async () => {
        type Page = { blob: Blob; width: number; height: number };
        const w = window as unknown as {
          picture: { makeChartPicture(): Promise<Page[]> };
          chartImage: { pictureFile(pages: Page[]): Promise<{ content: Blob }> };
        };
        const t0 = performance.now();
        const pages = await w.picture.makeChartPicture();
        const file = await w.chartImage.pictureFile(pages);
        const time = performance.now() - t0;
        const bytes = new Uint8Array(await pages[0]!.blob.arrayBuffer());
        let first = '';
        for (let j = 0; j < bytes.length; j += 0x8000) first += String.fromCharCode(...bytes.subarray(j, j + 0x8000));
        return { time, pages: pages.map(({ width, height }) => ({ width, height })), bytes: file.content.size, first: btoa(first) };
      });
      const run = { ...made, cpu: (await rendererCpu()) - cpu };
      if (i > 0) runs.push(run);
    }
    await context.close();
    const last = runs.at(-1)!;
    writeFileSync(resolve(dir, scenario.file), Buffer.from(last.first, 'base64'));
    const pixels = last.pages.reduce((sum, p) => sum + p.width * p.height, 0);
    const sizes = [...new Set(last.pages.map((p) => `${p.width} x ${p.height}`))].join(', ');
    lines.push(
      `   ${scenario.name.padEnd(30)} ${ms(runs.map((r) => r.time))}, renderer CPU ${ms(runs.map((r) => r.cpu * 1000))}\n` +
        `   ${''.padEnd(30)} ${cycleCountOf(observations)} cycles, ${last.pages.length} page(s) ` +
        `(${sizes} px), ${(pixels / 1e6).toFixed(1)} Mpx, ${(last.bytes / 1e6).toFixed(2)} MB ${last.pages.length > 1 ? 'zip' : 'PNG'} (bench/results/${scenario.file}: page 1)`,
    );
  }
  lines.push('   target: under 2000 ms for 10 years + 600-day open cycle');
  const text = lines.join('\n');
  console.log(text);
  writeFileSync(resolve(dir, 'chart-picture.txt'), `${text}\n`);
});
