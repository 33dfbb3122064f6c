/**
 * What a large chart costs in headless Chromium: a 10-year history followed
 * by an open cycle of 600 recorded days, against an empty chart. For each:
 * elements in the document, layout objects, JS heap after a garbage
 * collection, and the PSS of the page's renderer process. Then the same
 * chart with every row drawn (as before printing), and the same data behind
 * the day view (the cost of the data without the chart). Figures are printed and
 * written to bench/results/chart-memory.txt; nothing is asserted.
 */
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openApp } from '../tests/e2e/harness';
import { cycleCountOf, generateHistory } from '../tests/e2e/history';
import { addDays } from '../web/core/dates';
import type { Observation } from '../web/core/records';

const NOW = '2025-06-01T09:00:00';
const OPEN_DAYS = 600;
const MiB = 1024 * 1024;

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

function pssOf(pid: number): number {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0; // gone
  }
}

/** PSS of the page's renderer: the largest renderer process (one page is open at a time). */
async function rendererPss(): Promise<number> {
  const cdp = await browser.newBrowserCDPSession();
  const { processInfo } = (await cdp.send('SystemInfo.getProcessInfo')) as { processInfo: { type: string; id: number }[] };
  await cdp.detach();
  return Math.max(0, ...processInfo.filter((p) => p.type === 'renderer').map((p) => pssOf(p.id)));
}

interface Figures {
  elements: number;
  cells: number;
  layoutObjects: number;
  jsHeap: number;
  pss: number;
}

async function measure(page: Page): Promise<Figures> {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const metric = (name: string): number => metrics.find((m) => m.name === name)?.value ?? NaN;
  await new Promise((r) => setTimeout(r, 500));
  const counts = await page.evaluate(() => ({
    elements: document.getElementsByTagName('*').length,
    cells: document.querySelectorAll('.chart-table td').length,
  }));
  return { ...counts, layoutObjects: metric('LayoutObjects'), jsHeap: metric('JSHeapUsedSize'), pss: await rendererPss() };
}

const line = (name: string, f: Figures, base?: Figures): string =>
  `${name.padEnd(34)} ${String(f.elements).padStart(6)} elements, ${String(f.cells).padStart(6)} cells, ` +
  `${String(f.layoutObjects).padStart(6)} layout objects, JS heap ${(f.jsHeap / MiB).toFixed(1).padStart(5)} MiB, ` +
  `PSS ${(f.pss / MiB).toFixed(0).padStart(4)} MiB` +
  (base ? ` (+${((f.pss - base.pss) / MiB).toFixed(0)} MiB)` : '');

test('memory of a 10-year chart with a 600-day open cycle', async () => {
  const openStart = addDays(NOW.slice(0, 10), -(OPEN_DAYS - 1));
  const history = generateHistory(10, addDays(openStart, -1));
  const open: Observation[] = Array.from({ length: OPEN_DAYS }, (_, i) => ({
    date: addDays(openStart, i),
    isPeakDay: false,
    intercourse: false,
    ...(i === 0 ? { bleeding: 'H' } : { mucusStretch: '0', frequency: 'x1' }),
  }));
  const observations = [...history, ...open];
  const cycles = cycleCountOf(observations);

  const empty = await openApp(browser, { now: NOW, blockServiceWorkers: true, storage: { sampleDismissed: 'true' } });
  await empty.page.waitForSelector('.empty-state');
  const base = await measure(empty.page);
  await empty.context.close();

  // The same data behind the day view: what the data and its evaluation cost without the chart.
  const data = await openApp(browser, { now: NOW, blockServiceWorkers: true, observations, hash: `#/day/${NOW.slice(0, 10)}` });
  await data.page.waitForSelector('.day-detail-stamp', { timeout: 120_000 });
  const dataOnly = await measure(data.page);
  await data.context.close();

  const big = await openApp(browser, { now: NOW, blockServiceWorkers: true, observations });
  await big.page.waitForSelector('#main-content .chart-table', { timeout: 120_000 });
  await big.page.waitForFunction((n) => document.querySelectorAll('.cycle-row').length >= n, cycles, { timeout: 120_000 });
  const drawn = await measure(big.page);
  // Scroll down through every row and back to the top.
  await big.page.evaluate(async () => {
    const frame = (): Promise<void> => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    for (let y = 0; y <= document.body.scrollHeight; y += 400) {
      window.scrollTo(0, y);
      await frame();
    }
    window.scrollTo(0, 0);
    for (let i = 0; i < 5; i++) await frame();
  });
  const scrolled = await measure(big.page);
  await big.page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
  const all = await measure(big.page);
  await big.context.close();

  const text = [
    `Chart memory, headless Chromium: ${observations.length} observations, ${cycles} cycles (10 years, then an open cycle of ${OPEN_DAYS} recorded days).`,
    "PSS is that of the page's renderer process; the figure in brackets is what it adds to the empty chart.",
    line('empty chart', base),
    line('same data, day view', dataOnly, base),
    line('large chart as shown', drawn, base),
    line('after scrolling through and back', scrolled, base),
    line('large chart, every row drawn', all, base),
  ].join('\n');
  console.log(text);
  const dir = resolve(import.meta.dirname, 'results');
  mkdirSync(dir, { recursive: true });
  writeFileSync(resolve(dir, 'chart-memory.txt'), `${text}\n`);
});
