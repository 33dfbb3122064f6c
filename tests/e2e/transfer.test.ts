import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Download, Page } from 'playwright-core';
import type { Cycle, Observation } from '../../web/core/records';
import { chartCsv } from '../../web/data/transfer-format';
import { launchBrowser, screenshot, storedRecords, withApp } from './harness';
import { generateHistory } from './history';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
let tempDir: string | undefined;
afterAll(async () => {
  await browser?.close();
  if (tempDir) rmSync(tempDir, { recursive: true, force: true });
});

// 23:30 in New York on March 2 is already March 3 in UTC.
const NOW = '2025-03-02T23:30:00-05:00';

/** Two years with notes that test the file formats. */
function history(): Observation[] {
  const notes = ['cramps, mild', 'she said "fine"', 'line one\nline two', 'Ангел, 天使 — 🌸'];
  return generateHistory(2, '2025-02-28').map((o, i) => (i % 23 === 0 ? { ...o, notes: notes[(i / 23) % notes.length] } : o));
}

const button = (page: Page, text: string) => page.locator('.settings button', { hasText: text }).first();

async function download(page: Page, text: string): Promise<{ name: string; body: Buffer; download: Download }> {
  const [file] = await Promise.all([page.waitForEvent('download'), button(page, text).click()]);
  return { name: file.suggestedFilename(), body: readFileSync((await file.path())!), download: file };
}

/** Answers every prompt (accepting), collecting their texts. */
function answerDialogs(page: Page): string[] {
  const seen: string[] = [];
  page.on('dialog', (d) => {
    seen.push(d.message());
    void d.accept();
  });
  return seen;
}

/** Picks a file in the chooser that "Import Data (JSON)" opens (large files go through a temporary file). */
async function importFile(page: Page, name: string, mimeType: string, buffer: Buffer): Promise<void> {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), button(page, 'Import Data (JSON)').click()]);
  expect(await chooser.element().getAttribute('accept')).toBe('.json,application/json');
  if (buffer.length < 40 * 1024 * 1024) return chooser.setFiles({ name, mimeType, buffer });
  // The page reads the file only later: it stays until all tests are done.
  tempDir ??= mkdtempSync(join(tmpdir(), 'tessary-import-'));
  writeFileSync(join(tempDir, name), buffer);
  await chooser.setFiles(join(tempDir, name));
}

describe('exports', () => {
  test('the backup: UTC date in the name, records in id order, two-space layout, UTF-8', async () => {
    await withApp(browser, { observations: history(), hash: '#/settings', now: NOW }, async (page) => {
      await button(page, 'Export Data (JSON)').waitFor();
      const { name, body } = await download(page, 'Export Data (JSON)');
      expect(name).toBe('creighton-backup-2025-03-03.json');
      const text = body.toString('utf8');
      const doc = JSON.parse(text) as { version: number; exportDate: string; cycles: Cycle[]; observations: Observation[] };
      expect(Object.keys(doc)).toEqual(['version', 'exportDate', 'cycles', 'observations']);
      expect(text).toBe(JSON.stringify(doc, null, 2));
      expect(doc.version).toBe(1);
      expect(doc.exportDate).toBe('2025-03-03T04:30:00.000Z');
      const byId = <T extends { id?: number }>(list: T[]) => [...list].sort((a, b) => a.id! - b.id!);
      expect(doc.observations).toEqual(byId(await storedRecords<Observation>(page, 'observations')));
      expect(doc.cycles).toEqual(byId(await storedRecords<Cycle>(page, 'cycles')));
      expect(text).toContain('"notes": "Ангел, 天使 — 🌸"');
    });
  });

  test('the CSV: UTC date in the name, the bytes of the stored chart', async () => {
    await withApp(browser, { observations: history(), hash: '#/settings', now: NOW }, async (page) => {
      await button(page, 'Export Chart (CSV)').waitFor();
      const { name, body } = await download(page, 'Export Chart (CSV)');
      expect(name).toBe('creighton-chart-2025-03-03.csv');
      const observations = await storedRecords<Observation>(page, 'observations');
      const cycles = (await storedRecords<Cycle>(page, 'cycles')).sort((a, b) => (a.startDate < b.startDate ? -1 : 1));
      expect(body.equals(Buffer.from(chartCsv(observations, cycles), 'utf8'))).toBe(true);
      expect(body.toString('utf8')).toContain(',"line one\nline two"');
    });
  });
});

describe('export failures and the backup reminder', () => {
  test('a backup or CSV that cannot be made says so in a toast', async () => {
    await withApp(browser, { observations: history().slice(0, 30), hash: '#/settings' }, async (page) => {
      await button(page, 'Export Data (JSON)').waitFor();
      // No file can be made from now on (as when memory runs out).
      await page.evaluate(() => {
        window.Blob = class {
          constructor() {
            throw new RangeError('Out of memory');
          }
        } as unknown as typeof Blob;
      });
      await button(page, 'Export Data (JSON)').click();
      await expect.poll(() => page.locator('.toast-error').first().textContent()).toBe('Could not create a backup: Out of memory');
      await button(page, 'Export Chart (CSV)').click();
      await expect.poll(() => page.locator('.toast-error').nth(1).textContent()).toBe('Could not export the chart (CSV): Out of memory');
    });
  });

  test.each([
    ['never made, with data', {}, true, 'No backup has been exported on this device yet. Export one (JSON) and keep it somewhere safe.'],
    [
      '40 days old',
      { lastBackupTime: '2025-01-22T04:00:00.000Z' },
      true,
      'Your last backup was exported 40 days ago. Export a new one to keep your recent days safe.',
    ],
    ['10 days old', { lastBackupTime: '2025-02-20T04:00:00.000Z' }, true, null],
    ['never made, no data', {}, false, null],
  ])('reminder: %s', async (_name, storage, withData, text) => {
    await withApp(
      browser,
      {
        observations: withData ? history().slice(0, 30) : [],
        hash: '#/settings',
        now: NOW,
        storage: { sampleDismissed: 'true', ...storage },
      },
      async (page) => {
        await button(page, 'Export Data (JSON)').waitFor();
        const reminder = page.locator('.settings-backup-reminder');
        if (text === null) {
          expect(await reminder.count()).toBe(0);
          return;
        }
        expect(await reminder.textContent()).toBe(text);
        // A backup handed to the browser's download notes the time and quiets the reminder.
        await download(page, 'Export Data (JSON)');
        await expect.poll(() => reminder.count()).toBe(0);
        expect(await page.evaluate(() => localStorage.getItem('lastBackupTime'))).toBe('2025-03-03T04:30:00.000Z');
      },
    );
  });
});

/** The preview dialog, once open. */
const preview = (page: Page) => page.locator('.modal-overlay .import-preview');

describe('import', () => {
  test('round trip through the file chooser: export, Clear All Data, preview, import gives back every record', async () => {
    await withApp(browser, { observations: history(), hash: '#/settings', now: NOW }, async (page) => {
      const dialogs = answerDialogs(page);
      await button(page, 'Export Data (JSON)').waitFor();
      const { body } = await download(page, 'Export Data (JSON)');
      const strip = (list: Record<string, unknown>[]) => list.map(({ id: _id, cycleId: _c, ...rest }) => rest);
      const before = await storedRecords(page, 'observations');
      const cyclesBefore = (await storedRecords<Cycle>(page, 'cycles')).map(({ id: _id, ...rest }) => rest);

      await button(page, 'Clear All Data').click();
      await expect
        .poll(() => dialogs.slice())
        .toEqual(['Are you sure? This will permanently delete all your observations and cycles.', 'All data cleared.']);
      expect(await storedRecords(page, 'observations')).toEqual([]);
      expect(await storedRecords(page, 'cycles')).toEqual([]);
      // The settings record stays (beside it: the copy of the stored keys, now holding the backup's time).
      expect((await storedRecords<{ id: unknown }>(page, 'settings')).filter((row) => row.id === 1)).toHaveLength(1);

      await importFile(page, 'creighton-backup-2025-03-03.json', 'application/json', body);
      await preview(page).waitFor();
      expect(await preview(page).locator('.import-lead').first().textContent()).toBe(
        `This backup holds ${before.length} days: ${before.length} new, 0 different from yours, 0 already the same.`,
      );
      // Nothing is written before she confirms.
      expect(await storedRecords(page, 'observations')).toEqual([]);
      await preview(page).locator('button', { hasText: 'Import' }).click();
      await expect
        .poll(() => preview(page).locator('.import-outcome').textContent())
        .toBe(`Added ${before.length} days, replaced 0, kept 0 of yours, refused 0.`);
      expect(strip(await storedRecords(page, 'observations'))).toEqual(strip(before));
      expect(
        (await storedRecords<Cycle>(page, 'cycles'))
          .map(({ id: _id, ...rest }) => rest)
          .sort((a, b) => (a.startDate < b.startDate ? -1 : 1)),
      ).toEqual(cyclesBefore.sort((a, b) => (a.startDate < b.startDate ? -1 : 1)));
      await preview(page).locator('button', { hasText: 'Done' }).click();
      expect(await page.locator('.modal-overlay').count()).toBe(0);
      // The view was drawn again: with data, no sample offer.
      await expect.poll(() => page.locator('.settings button', { hasText: 'Show Sample Data' }).count()).toBe(0);
      expect(dialogs).toHaveLength(2);
    });
  });

  const STORED: Observation[] = [
    { date: '2025-02-01', bleeding: 'H', notes: 'mine, heavy', updatedAt: '2025-02-01T20:00:00.000Z' },
    { date: '2025-02-02', bleeding: 'M' },
    { date: '2025-02-03', bleeding: 'L', notes: 'keep this' },
    { date: '2025-02-10', mucusStretch: '10', mucusCharacteristics: ['K'], frequency: 'AD' },
  ];
  const BACKUP = Buffer.from(
    JSON.stringify(
      {
        version: 1,
        exportDate: '2025-03-01T00:00:00.000Z',
        cycles: [],
        observations: [
          { id: 1, date: '2025-02-01', bleeding: 'M', notes: 'from the backup' },
          { id: 2, date: '2025-02-02', bleeding: 'M', mucusStretch: '' },
          { id: 3, date: '2025-02-03', bleeding: 'VL' },
          { id: 4, date: '2025-02-04', bleeding: 'L' },
          { id: 5, date: '2025-02-05', mucusStretch: '0', frequency: null },
          { id: 6, date: '2025-02-30', bleeding: 'H' },
        ],
      },
      null,
      2,
    ),
  );

  test('the preview: new days, a choice per differing day, refused records; the result says what was done', async () => {
    await withApp(browser, { observations: STORED, hash: '#/settings', now: NOW }, async (page) => {
      const dialogs = answerDialogs(page);
      await button(page, 'Import Data (JSON)').waitFor();
      await importFile(page, 'creighton-backup-2025-03-01.json', 'application/json', BACKUP);
      await preview(page).waitFor();
      const dialog = preview(page);
      expect(await dialog.locator('.import-source').textContent()).toBe('creighton-backup-2025-03-01.json');
      expect(await dialog.locator('.import-lead').first().textContent()).toBe(
        'This backup holds 5 days: 2 new, 2 different from yours, 1 already the same. 1 record is refused.',
      );
      expect(await dialog.locator('.import-runs li').allTextContents()).toEqual(['Feb 4, 2025 – Feb 5, 2025 (2 days)']);
      expect(await dialog.locator('.import-refused li').allTextContents()).toEqual(['Observation at index 5 has invalid date: 2025-02-30']);
      const day = (date: string) => dialog.locator(`.import-day[data-date="${date}"]`);
      expect(await day('2025-02-01').locator('.import-version').allTextContents()).toEqual([
        'YoursH · “mine, heavy”',
        'BackupM · “from the backup”',
      ]);
      // Mine is chosen until she says otherwise.
      expect(await dialog.locator('input[value="mine"]:checked').count()).toBe(2);
      await page.evaluate(() => window.scrollTo(0, 0));
      await screenshot(page, 'import-preview');

      await day('2025-02-01').getByLabel('Take the backup’s').check();
      await dialog.locator('button', { hasText: 'Import' }).click();
      await expect
        .poll(() => dialog.locator('.import-outcome').textContent())
        .toBe('Added 2 days, replaced 1, kept 1 of yours, refused 1. 1 day was already the same.');
      await screenshot(page, 'import-preview-done');
      const stored = await storedRecords<Observation>(page, 'observations');
      expect(stored.map((o) => o.date)).toEqual(['2025-02-01', '2025-02-02', '2025-02-03', '2025-02-04', '2025-02-05', '2025-02-10']);
      expect(stored[0]).toMatchObject({ bleeding: 'M', notes: 'from the backup' });
      // Taken over as an edit: stamped later than the record it replaced.
      expect(stored[0]!.updatedAt! > '2025-02-01T20:00:00.000Z').toBe(true);
      expect(stored[2]).toMatchObject({ bleeding: 'L', notes: 'keep this' });
      expect(stored[4]).not.toHaveProperty('frequency');
      expect(dialogs).toEqual([]);
    });
  });

  test('"Take all from backup" then cancel: nothing written; Escape closes too', async () => {
    await withApp(browser, { observations: STORED, hash: '#/settings' }, async (page) => {
      await button(page, 'Import Data (JSON)').waitFor();
      const before = await storedRecords(page, 'observations');
      await importFile(page, 'b.json', 'application/json', BACKUP);
      await preview(page).waitFor();
      await preview(page).locator('button', { hasText: 'Take all from backup' }).click();
      expect(await preview(page).locator('input[value="backup"]:checked').count()).toBe(2);
      await preview(page).locator('button', { hasText: 'Cancel' }).click();
      expect(await page.locator('.modal-overlay').count()).toBe(0);
      await importFile(page, 'b.json', 'application/json', BACKUP);
      await preview(page).waitFor();
      await page.keyboard.press('Escape');
      expect(await page.locator('.modal-overlay').count()).toBe(0);
      expect(await storedRecords(page, 'observations')).toEqual(before);
      expect(await button(page, 'Import Data (JSON)').isEnabled()).toBe(true);
    });
  });

  test('on a phone, 150 differing days: 50 drawn, "Show more" draws the rest, "Take all" counts for undrawn days too', async () => {
    const mine = history().slice(0, 150);
    const theirs = mine.map((o, i) => ({ ...o, id: i + 1, notes: `changed ${i}` }));
    await withApp(
      browser,
      { observations: mine, hash: '#/settings', viewport: { width: 390, height: 844 }, colorScheme: 'dark' },
      async (page) => {
        await button(page, 'Import Data (JSON)').waitFor();
        await importFile(page, 'b.json', 'application/json', Buffer.from(JSON.stringify({ version: 1, observations: theirs })));
        await preview(page).waitFor();
        expect(await preview(page).locator('.import-day').count()).toBe(50);
        await preview(page).locator('button', { hasText: 'Take all from backup' }).click();
        await preview(page).locator('.import-title').scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(import.meta.dirname, 'screenshots', 'import-preview-phone.png') });
        const more = preview(page).locator('.import-more');
        expect(await more.textContent()).toBe('Show 50 more of 100');
        await more.click();
        expect(await more.textContent()).toBe('Show 50 more of 50');
        await more.click();
        expect(await preview(page).locator('.import-day').count()).toBe(150);
        expect(await more.isHidden()).toBe(true);
        // Drawn after the shortcut: they show the choice made for all.
        expect(await preview(page).locator('input[value="backup"]:checked').count()).toBe(150);
        await preview(page).locator('button', { hasText: 'Import' }).click();
        await expect
          .poll(() => preview(page).locator('.import-outcome').textContent())
          .toBe('Added 0 days, replaced 150, kept 0 of yours, refused 0.');
        const stored = await storedRecords<Observation>(page, 'observations');
        expect(stored.every((o, i) => o.notes === `changed ${i}`)).toBe(true);
      },
    );
  });

  test('a 50 MB file whose last record is bad: that record is refused in the preview, cancel writes nothing', async () => {
    const big = Buffer.concat([
      Buffer.from('{"version":1,"observations":[{"date":"2025-03-01","notes":"'),
      Buffer.alloc(50 * 1024 * 1024, 'n'),
      Buffer.from('"},{"date":"2025-03-02","bleeding":"heavy"}]}'),
    ]);
    await withApp(browser, { observations: history().slice(0, 40), hash: '#/settings' }, async (page) => {
      await button(page, 'Import Data (JSON)').waitFor();
      const before = await storedRecords(page, 'observations');
      await importFile(page, 'big.json', 'application/json', big);
      await preview(page).waitFor({ timeout: 30_000 });
      expect(await preview(page).locator('.import-refused li').allTextContents()).toEqual([
        'Observation at index 1 has invalid bleeding code: heavy',
      ]);
      await preview(page).locator('button', { hasText: 'Cancel' }).click();
      expect(await storedRecords(page, 'observations')).toEqual(before);
    });
  });

  const PNG = Buffer.from(
    '89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da6364f8cf00000301010018dd8db00000000049454e44ae426082',
    'hex',
  );
  test.each([
    ['a PNG picked by mistake', 'chart.png', 'image/png', () => PNG, 'Import failed: File is not valid JSON'],
    [
      'the CSV picked by mistake',
      'creighton-chart-2025-03-03.csv',
      'text/csv',
      () => Buffer.from(chartCsv(history(), [])),
      'Import failed: File is not valid JSON',
    ],
    [
      'an array of observations',
      'list.json',
      'application/json',
      () => Buffer.from('[{"date":"2025-03-01"}]'),
      'Import failed: Invalid export file format',
    ],
  ])('%s: the clear message, no preview, nothing written', async (_name, file, type, content, message) => {
    await withApp(browser, { observations: history().slice(0, 40), hash: '#/settings' }, async (page) => {
      const dialogs = answerDialogs(page);
      await button(page, 'Import Data (JSON)').waitFor();
      const before = [await storedRecords(page, 'observations'), await storedRecords(page, 'cycles')];
      await importFile(page, file, type, content());
      await expect.poll(() => dialogs.slice(), { timeout: 30_000 }).toEqual([message]);
      expect(await page.locator('.modal-overlay').count()).toBe(0);
      expect([await storedRecords(page, 'observations'), await storedRecords(page, 'cycles')]).toEqual(before);
      expect(await button(page, 'Import Data (JSON)').isEnabled()).toBe(true);
    });
  });
});
