/**
 * The import preview of a 10-year backup in headless Chromium: from the
 * file's text to the dialog laid out (reading and checking the file, reading
 * the stored days, planning, drawing), against an empty chart (every day
 * new), the same chart (every day the same) and a chart where every day
 * differs. Then the confirmed write of all new days with its evaluation.
 * Figures are printed and written to bench/results/import-preview.txt;
 * nothing is asserted.
 */
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, test } from 'vitest';
import type { Browser } from 'playwright-core';
import { exposeModule, launchBrowser, openApp } from '../tests/e2e/harness';
import { generateHistory } from '../tests/e2e/history';
import { ms } from './figures';
import { addDays } from '../web/core/dates';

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

test('import preview of a 10-year backup', async () => {
  const observations = generateHistory(YEARS, addDays(TODAY_IN_PAGE, -1));
  const { context, page } = await openApp(browser, { observations, hash: '#/settings' });
  await page.waitForSelector('.settings .card', { timeout: 120_000 });
  await exposeModule(page, 'web/data/transfer.ts', 'transfer');
  await exposeModule(page, 'web/views/settings/import-preview.ts', 'importPreview');

  const figures = await page.evaluate(async (runs) => {
    type Plan = { added: unknown[]; differing: unknown[]; same: number };
    type W = {
      transfer: {
        ChartTransfer: {
          exportJSON(): Promise<string>;
          previewImport(t: string): Promise<Plan>;
          applyImport(p: Plan): Promise<{ added: number }>;
        };
        clearChartData(options: { asDeleted: boolean }): Promise<unknown>;
      };
      importPreview: { openImportPreview(text: string, source: string): Promise<void> };
    };
    const w = window as unknown as W;
    const { ChartTransfer, clearChartData } = w.transfer;
    const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

    /** From the text to the dialog drawn and laid out; then Cancel. */
    const previewOnce = async (text: string): Promise<number> => {
      const t0 = performance.now();
      const closed = w.importPreview.openImportPreview(text, 'bench.json');
      while (!document.querySelector('.import-preview .import-actions')) await new Promise((r) => setTimeout(r, 0));
      void (document.querySelector('.import-preview') as HTMLElement).offsetHeight;
      const time = performance.now() - t0;
      await frame();
      [...document.querySelectorAll<HTMLButtonElement>('.import-preview button')]
        .find((b) => b.textContent === 'Cancel' || b.textContent === 'Close')!
        .click();
      await closed;
      return time;
    };

    const backup = await ChartTransfer.exportJSON();
    const doc = JSON.parse(backup) as { observations: { notes?: string }[] };
    for (const o of doc.observations) o.notes = `${o.notes ?? ''} (other)`;
    const differing = JSON.stringify(doc, null, 2);
    const out = {
      days: doc.observations.length,
      bytes: new Blob([backup]).size,
      same: [] as number[],
      differ: [] as number[],
      empty: [] as number[],
      write: [] as number[],
      plan: [] as number[],
    };

    for (let i = 0; i < runs; i++) out.same.push(await previewOnce(backup));
    for (let i = 0; i < runs; i++) out.differ.push(await previewOnce(differing));
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      await ChartTransfer.previewImport(differing);
      out.plan.push(performance.now() - t0);
    }
    for (let i = 0; i < runs; i++) {
      await clearChartData({ asDeleted: false });
      out.empty.push(await previewOnce(backup));
      const plan = await ChartTransfer.previewImport(backup);
      const t0 = performance.now();
      await ChartTransfer.applyImport(plan);
      out.write.push(performance.now() - t0);
    }
    return out;
  }, RUNS);
  await context.close();

  const lines = [
    `Import preview, headless Chromium, ${YEARS} years: ${figures.days} days, backup ${(figures.bytes / 1e6).toFixed(2)} MB; median of ${RUNS} runs.`,
    `   preview, every day new        ${ms(figures.empty)}   target < 500 ms`,
    `   preview, every day the same   ${ms(figures.same)}   target < 500 ms`,
    `   preview, every day differs    ${ms(figures.differ)}   target < 500 ms (first 50 rows drawn)`,
    `     of which read + plan        ${ms(figures.plan)}`,
    `   confirm: write all + evaluate ${ms(figures.write)}`,
  ];
  const text = lines.join('\n');
  console.log(text);
  const dir = resolve(import.meta.dirname, 'results');
  mkdirSync(dir, { recursive: true });
  writeFileSync(resolve(dir, 'import-preview.txt'), `${text}\n`);
});
