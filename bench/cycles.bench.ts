/**
 * Cycle engine benchmark: evaluateCycles end to end on IndexedDB in headless
 * Chromium and on fake-indexeddb in Node, and the pure derivation alone, for
 * generated histories of 1, 2, 5 and 10 years of daily observations.
 *
 *   cold:   first evaluation of a freshly imported history (every cycle row
 *           added, every cycleId and stamp written)
 *   save:   evaluation after one day's content changed (the usual case)
 *   steady: evaluation with nothing to change
 *   pure:   the in-memory derivation of a full evaluation, no database
 *
 * Figures are "minimum / median" in milliseconds (the minimum is the better
 * estimate on a busy machine); they go to stdout and bench/results/cycles.txt.
 */
import 'fake-indexeddb/auto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { expect, it } from 'vitest';
import { CycleService } from '../web/data/cycles';
import { evaluateInMemory, type StoredObservation } from '../web/core/engine';
import type { Observation } from '../web/core/records';
import { db } from '../web/data/db';
import { generateHistory } from './cycles-history';
import type { CycleBench } from './cycles-page';

const YEARS = [1, 2, 5, 10];
const REPEAT = 9;
const ORIGIN = 'http://cycle-bench.test';

const median = (xs: number[]): number => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)]!;
};

interface Row {
  years: number;
  observations: number;
  cycles: number;
  cold: number[];
  save: number[];
  steady: number[];
  pure: number[];
}

/** Builds the page entry into a temporary folder and returns the script text. */
async function buildPageScript(): Promise<string> {
  const out = mkdtempSync(join(tmpdir(), 'cycle-bench-'));
  try {
    await build({
      configFile: false,
      logLevel: 'warn',
      build: {
        outDir: out,
        emptyOutDir: true,
        target: 'es2022',
        minify: true,
        lib: { entry: resolve(import.meta.dirname, 'cycles-page.ts'), formats: ['es'], fileName: 'bench' },
      },
    });
    const file = readdirSync(out).find((f) => f.endsWith('.js'));
    if (!file) throw new Error('bench bundle missing');
    return readFileSync(join(out, file), 'utf8');
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

async function inChromium(): Promise<Row[]> {
  const script = await buildPageScript();
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage();
    await page.route(`${ORIGIN}/**`, (route) => {
      const url = new URL(route.request().url());
      if (url.pathname === '/bench.js') return route.fulfill({ contentType: 'text/javascript', body: script });
      return route.fulfill({
        contentType: 'text/html',
        body: '<!doctype html><title>bench</title><script type="module" src="/bench.js"></script>',
      });
    });
    page.on('pageerror', (e) => console.error('page error:', e));
    await page.goto(`${ORIGIN}/`);
    await page.waitForFunction(() => 'cycleBench' in globalThis);

    // Warm-up: one evaluation of a short history so the first size is not charged for compilation.
    await page.evaluate((h) => (globalThis as unknown as { cycleBench: CycleBench }).cycleBench.seed(h), generateHistory(1, 7));
    await page.evaluate(() => (globalThis as unknown as { cycleBench: CycleBench }).cycleBench.evaluate());

    const rows: Row[] = [];
    for (const years of YEARS) {
      const history = generateHistory(years);
      const cold: number[] = [];
      for (let i = 0; i < 3; i++) {
        await page.evaluate((h) => (globalThis as unknown as { cycleBench: CycleBench }).cycleBench.seed(h), history);
        cold.push(await page.evaluate(() => (globalThis as unknown as { cycleBench: CycleBench }).cycleBench.evaluate()));
      }
      const counts = await page.evaluate(() => (globalThis as unknown as { cycleBench: CycleBench }).cycleBench.counts());
      expect(counts.stamped).toBe(history.length);
      const save: number[] = [];
      const steady: number[] = [];
      const pure: number[] = [];
      for (let i = 0; i < REPEAT; i++) {
        const date = history[history.length - 1 - i * 3]!.date;
        await page.evaluate((d) => (globalThis as unknown as { cycleBench: CycleBench }).cycleBench.touch(d), date);
        save.push(await page.evaluate(() => (globalThis as unknown as { cycleBench: CycleBench }).cycleBench.evaluate()));
        steady.push(await page.evaluate(() => (globalThis as unknown as { cycleBench: CycleBench }).cycleBench.evaluate()));
        pure.push(await page.evaluate(() => (globalThis as unknown as { cycleBench: CycleBench }).cycleBench.derive()));
      }
      rows.push({ years, observations: counts.observations, cycles: counts.cycles, cold, save, steady, pure });
    }
    return rows;
  } finally {
    await browser.close();
  }
}

async function seedNode(history: Observation[]): Promise<void> {
  await db.transaction('rw', db.observations, db.cycles, async () => {
    await db.observations.clear();
    await db.cycles.clear();
    await db.observations.bulkAdd(history);
  });
}

async function timed(work: () => Promise<unknown> | unknown): Promise<number> {
  const t0 = performance.now();
  await work();
  return performance.now() - t0;
}

async function inNode(): Promise<Row[]> {
  await seedNode(generateHistory(1, 7));
  await CycleService.evaluateCycles();
  const rows: Row[] = [];
  for (const years of YEARS) {
    const history = generateHistory(years);
    const cold: number[] = [];
    for (let i = 0; i < 3; i++) {
      await seedNode(history);
      cold.push(await timed(() => CycleService.evaluateCycles()));
    }
    const save: number[] = [];
    const steady: number[] = [];
    const pure: number[] = [];
    for (let i = 0; i < 5; i++) {
      const date = history[history.length - 1 - i * 3]!.date;
      await db.observations
        .where('date')
        .equals(date)
        .modify((o) => {
          o.frequency = o.frequency === 'x1' ? 'x2' : 'x1';
        });
      save.push(await timed(() => CycleService.evaluateCycles()));
      steady.push(await timed(() => CycleService.evaluateCycles()));
      const observations = (await db.observations.toArray()) as StoredObservation[];
      const cycles = await db.cycles.toArray();
      pure.push(await timed(() => evaluateInMemory(observations, cycles as never)));
    }
    rows.push({ years, observations: history.length, cycles: await db.cycles.count(), cold, save, steady, pure });
  }
  return rows;
}

const fig = (xs: number[]): string => `${Math.min(...xs).toFixed(1)} / ${median(xs).toFixed(1)}`.padStart(16);

function table(title: string, rows: Row[]): string {
  const first = rows[0]!;
  const last = rows[rows.length - 1]!;
  const growth = (pick: (r: Row) => number[]) => (Math.min(...pick(last)) / Math.min(...pick(first))).toFixed(1);
  return [
    title,
    `years  observations  cycles  ${['cold', 'save', 'steady', 'pure'].map((h) => h.padStart(16)).join('')}   ms, min / median`,
    ...rows.map(
      (r) =>
        `${String(r.years).padStart(5)}  ${String(r.observations).padStart(12)}  ${String(r.cycles).padStart(6)}  ` +
        `${fig(r.cold)}${fig(r.save)}${fig(r.steady)}${fig(r.pure)}`,
    ),
    `growth ${first.years} -> ${last.years} years (minimums): history x${(last.observations / first.observations).toFixed(1)}, ` +
      `cold x${growth((r) => r.cold)}, save x${growth((r) => r.save)}, steady x${growth((r) => r.steady)}, pure x${growth((r) => r.pure)}`,
  ].join('\n');
}

it('measures evaluateCycles over 1 to 10 years of daily observations', async () => {
  const chromiumRows = await inChromium();
  const nodeRows = await inNode();
  const ten = chromiumRows[chromiumRows.length - 1]!;
  const report = [
    `Cycle engine benchmark (${new Date().toISOString()}; ${cpus().length} CPUs, load average ${loadavg()
      .map((l) => l.toFixed(1))
      .join(' ')})`,
    '',
    table('Headless Chromium, IndexedDB (evaluateCycles end to end; pure = derivation alone in the page)', chromiumRows),
    '',
    table('Node, fake-indexeddb (evaluateCycles end to end; pure = derivation alone)', nodeRows),
    '',
    `Target: full evaluation of the 10-year history under 150 ms in Chromium. Measured (min / median): ` +
      `after a save ${fig(ten.save).trim()} ms, nothing to change ${fig(ten.steady).trim()} ms, first evaluation after an import ${fig(ten.cold).trim()} ms.`,
  ].join('\n');
  console.log(`\n${report}\n`);
  const dir = resolve(import.meta.dirname, 'results');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'cycles.txt'), `${report}\n`);
  expect(chromiumRows.every((r) => r.cycles > 0)).toBe(true);
});
