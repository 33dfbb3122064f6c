/**
 * Export and import with a 10-year history in headless Chromium: import of
 * the backup (with the cycle evaluation that follows), JSON and CSV export
 * (the chart picture has its own, bench/chart-picture.bench.ts). Figures
 * are printed and written to bench/results/transfer.txt; nothing is asserted.
 */
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { exposeModule, launchBrowser, openApp } from '../tests/e2e/harness';
import { generateHistory } from '../tests/e2e/history';
import { ms } from './figures';
import { addDays } from '../web/core/dates';

// The real clock: a fixed test clock would also freeze the page's performance timer.
const TODAY_IN_PAGE = new Intl.DateTimeFormat('en-CA', { timeZone: 'America/New_York' }).format(new Date());
const YEARS = 10;
const RUNS = 5;

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

interface Figures {
  observations: number;
  cycles: number;
  backupBytes: number;
  csvBytes: number;
  exportJSON: number[];
  exportCSV: number[];
  importJSON: number[];
}

test('export and import of a 10-year history', async () => {
  const observations = generateHistory(YEARS, addDays(TODAY_IN_PAGE, -1));
  const { context, page } = await openApp(browser, { observations });
  await page.waitForSelector('#main-content .chart-table', { timeout: 120_000 });
  await exposeModule(page, 'web/data/transfer.ts', 'transfer');

  const figures = await page.evaluate(async (runs) => {
    type Api = {
      ChartTransfer: { exportJSON(): Promise<string>; exportCSV(): Promise<string>; importJSON(t: string): Promise<{ added: number }> };
      clearChartData(options: { asDeleted: boolean }): Promise<unknown>;
    };
    const { ChartTransfer, clearChartData } = (window as unknown as { transfer: Api }).transfer;
    const time = async (work: () => Promise<unknown>): Promise<number> => {
      const t0 = performance.now();
      await work();
      return performance.now() - t0;
    };
    const out: Figures = {
      observations: 0,
      cycles: 0,
      backupBytes: 0,
      csvBytes: 0,
      exportJSON: [],
      exportCSV: [],
      importJSON: [],
    };
    const backup = await ChartTransfer.exportJSON();
    const csv = await ChartTransfer.exportCSV();
    out.backupBytes = new Blob([backup]).size;
    out.csvBytes = new Blob([csv]).size;
    for (let i = 0; i < runs; i++) {
      out.exportJSON.push(await time(() => ChartTransfer.exportJSON()));
      out.exportCSV.push(await time(() => ChartTransfer.exportCSV()));
    }
    for (let i = 0; i < runs; i++) {
      await clearChartData({ asDeleted: false });
      let result = { added: 0 };
      out.importJSON.push(
        await time(async () => {
          result = await ChartTransfer.importJSON(backup);
        }),
      );
      out.observations = result.added;
      out.cycles = await ChartTransfer.exportJSON().then((t) => (JSON.parse(t) as { cycles: unknown[] }).cycles.length);
    }
    return out;
  }, RUNS);

  await context.close();

  const lines = [
    `Export and import, headless Chromium, ${YEARS} years: ${observations.length} observations; median of ${RUNS} runs.`,
    `   backup ${(figures.backupBytes / 1e6).toFixed(2)} MB, CSV ${(figures.csvBytes / 1e6).toFixed(2)} MB`,
    `   exportJSON            ${ms(figures.exportJSON)}   target < 300 ms`,
    `   exportCSV             ${ms(figures.exportCSV)}   target < 300 ms`,
    `   importJSON + evaluate ${ms(figures.importJSON)}   target < 1500 ms (into an emptied database: ${figures.observations} days added, ${figures.cycles} cycles derived)`,
  ];
  const text = lines.join('\n');
  console.log(text);
  const dir = resolve(import.meta.dirname, 'results');
  mkdirSync(dir, { recursive: true });
  writeFileSync(resolve(dir, 'transfer.txt'), `${text}\n`);
});
