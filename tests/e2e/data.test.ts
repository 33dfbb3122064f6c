import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import type { Observation } from '../../web/core/records';
import { exposeModule, launchBrowser, openApp } from './harness';

// The data layer's important cases in a real browser's IndexedDB (fake-indexeddb
// differs in corner cases such as unique-index failures and structured clone).

let browser: Browser;
let context: BrowserContext;
let page: Page;

type Store = {
  ObservationService: {
    save(o: Observation): Promise<void>;
    getAll(): Promise<Observation[]>;
    getRange(a: string, b: string): Promise<Observation[]>;
  };
};
type Db = {
  db: {
    observations: {
      add(o: Observation): Promise<number>;
      clear(): Promise<void>;
      where(i: string): { equals(v: string): { toArray(): Promise<Observation[]> } };
    };
  };
};
type Win = { store: Store; database: Db };

beforeAll(async () => {
  browser = await launchBrowser();
  ({ context, page } = await openApp(browser));
  await page.waitForSelector('.bottom-nav');
  await exposeModule(page, 'web/data/observations.ts', 'store');
  await exposeModule(page, 'web/data/db.ts', 'database');
});
afterAll(async () => {
  await context?.close();
  await browser?.close();
});

test('save merges field by field, removes fields carried without value, keeps the id', async () => {
  const result = await page.evaluate(async () => {
    const { store, database } = window as unknown as Win;
    await store.ObservationService.save({ date: '2025-01-10', bleeding: 'L', brown: true, notes: 'first', intercourse: true });
    const [before] = await database.db.observations.where('date').equals('2025-01-10').toArray();
    await store.ObservationService.save({ date: '2025-01-10', bleeding: 'VL', brown: undefined, notes: undefined });
    const [after] = await database.db.observations.where('date').equals('2025-01-10').toArray();
    return { before, after, keys: Object.keys(after!) };
  });
  expect(result.after?.id).toBe(result.before?.id);
  expect(result.after).toMatchObject({ bleeding: 'VL', intercourse: true });
  expect(result.keys).not.toContain('brown');
  expect(result.keys).not.toContain('notes');
  expect(result.after?.updatedAt).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
});

test('two saves of the same new date at once both succeed and leave one record with the later content', async () => {
  const result = await page.evaluate(async () => {
    const { store, database } = window as unknown as Win;
    const outcomes = await Promise.allSettled([
      store.ObservationService.save({ date: '2025-01-20', bleeding: 'L', notes: 'earlier' }),
      store.ObservationService.save({ date: '2025-01-20', bleeding: 'H', notes: 'later' }),
    ]);
    const rows = await database.db.observations.where('date').equals('2025-01-20').toArray();
    return { statuses: outcomes.map((o) => o.status), rows };
  });
  expect(result.statuses).toEqual(['fulfilled', 'fulfilled']);
  expect(result.rows).toHaveLength(1);
  expect(result.rows[0]).toMatchObject({ bleeding: 'H', notes: 'later' });
});

test('the database refuses a second record for a stored date; range reads include both ends', async () => {
  const result = await page.evaluate(async () => {
    const { store, database } = window as unknown as Win;
    await database.db.observations.add({ date: '2025-02-01' });
    await database.db.observations.add({ date: '2025-02-28' });
    let refused = '';
    try {
      await database.db.observations.add({ date: '2025-02-01', bleeding: 'H' });
    } catch (error) {
      refused = (error as Error).name;
    }
    const range = await store.ObservationService.getRange('2025-02-01', '2025-02-28');
    return {
      refused,
      range: range.map((o) => o.date),
      count: (await database.db.observations.where('date').equals('2025-02-01').toArray()).length,
    };
  });
  expect(result.refused).toBe('ConstraintError');
  expect(result.count).toBe(1);
  expect(result.range).toEqual(['2025-02-01', '2025-02-28']);
});

test('saved data is there after the app is reloaded', async () => {
  await page.evaluate(() => (window as unknown as Win).store.ObservationService.save({ date: '2025-03-03', bleeding: 'M', notes: 'kept' }));
  await page.reload();
  await page.waitForSelector('.bottom-nav');
  await exposeModule(page, 'web/data/observations.ts', 'store');
  const all = await page.evaluate(() => (window as unknown as Win).store.ObservationService.getAll());
  expect(all.find((o) => o.date === '2025-03-03')).toMatchObject({ bleeding: 'M', notes: 'kept' });
});

test('an import in the real database: a taken day replaced in place, new days added, the evaluation marker cleared', async () => {
  await exposeModule(page, 'web/data/transfer.ts', 'transfer');
  await exposeModule(page, 'web/data/db.ts', 'database');
  const result = await page.evaluate(async () => {
    type Plan = { differing: { date: string }[] };
    const w = window as unknown as Win & {
      transfer: {
        ChartTransfer: { previewImport(t: string): Promise<Plan>; applyImport(p: Plan, c: Map<string, string>): Promise<unknown> };
      };
      database: { isEvaluationPending(): Promise<boolean> };
    };
    await w.store.ObservationService.save({ date: '2025-04-01', bleeding: 'H', notes: 'mine' });
    const [mine] = await w.database.db.observations.where('date').equals('2025-04-01').toArray();
    const plan = await w.transfer.ChartTransfer.previewImport(
      JSON.stringify({
        version: 1,
        observations: [
          { id: 77, date: '2025-04-01', bleeding: 'M', mucusStretch: '' },
          { id: 78, date: '2025-04-02', bleeding: 'L', frequency: null },
        ],
      }),
    );
    const outcome = await w.transfer.ChartTransfer.applyImport(plan, new Map([['2025-04-01', 'backup']]));
    const [taken] = await w.database.db.observations.where('date').equals('2025-04-01').toArray();
    const [added] = await w.database.db.observations.where('date').equals('2025-04-02').toArray();
    return { outcome, mineId: mine!.id, taken, added, pending: await w.database.isEvaluationPending() };
  });
  expect(result.outcome).toEqual({ added: 1, replaced: 1, kept: 0, unchanged: 0, refused: 0 });
  expect(result.taken).toMatchObject({ id: result.mineId, bleeding: 'M', stamp: expect.any(String) });
  expect(result.taken).not.toHaveProperty('notes');
  expect(result.taken).not.toHaveProperty('mucusStretch');
  expect(result.added).toMatchObject({ bleeding: 'L', cycleId: expect.any(Number) });
  expect(result.added).not.toHaveProperty('frequency');
  expect(result.pending).toBe(false);
});
