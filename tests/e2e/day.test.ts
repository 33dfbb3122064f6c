import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import type { Observation } from '../../web/core/records';
import { launchBrowser, screenshot, storedRecords, withApp as withFreshApp, type AppOptions } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

function withApp(options: AppOptions, run: (page: Page) => Promise<void>): Promise<void> {
  return withFreshApp(browser, { now: '2025-03-10T09:00:00', ...options }, run);
}

async function storedDates(page: Page): Promise<string[]> {
  return (await storedRecords<{ date: string }>(page, 'observations')).map((o) => o.date);
}

const heading = (page: Page) => page.locator('.day-detail-header h2');
const rows = async (page: Page): Promise<string[][]> =>
  page
    .locator('.day-detail-row')
    .evaluateAll((els) =>
      els.map((el) => [
        el.querySelector('.day-detail-row-label')?.textContent ?? '',
        el.querySelector('.day-detail-row-value')?.textContent ?? '',
      ]),
    );

const lightDay: Observation = { date: '2025-02-28', bleeding: 'L', mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'x2' };

describe('day view', () => {
  test('spells out the day and steps by calendar day', async () => {
    await withApp({ observations: [lightDay], hash: '#/day/2025-02-28' }, async (page) => {
      await expect.poll(() => heading(page).textContent()).toBe('Fri, Feb 28');
      await expect
        .poll(() => rows(page))
        .toEqual([
          ['Code', 'L 10KL x2'],
          ['Stamp', 'Red stamp'],
          ['Bleeding', 'L \u2014 Light'],
          ['Mucus', '10 \u2014 Stretchy (1"+)'],
          ['Characteristics', 'K (Clear), L (Lubricative)'],
          ['Frequency', 'x2 \u2014 Twice'],
        ]);
      expect(await page.locator('.day-detail-stamp .stamp').getAttribute('class')).toBe('stamp stamp-red stamp-lg');
      expect(await page.locator('.day-detail-stamp .stamp-code').textContent()).toBe('L 10KL x2');
      expect(await page.locator('.nav-item.active').count()).toBe(0);

      await page.getByRole('button', { name: 'Next day' }).click();
      await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/day/2025-03-01');
      await expect.poll(() => heading(page).textContent()).toBe('Sat, Mar 1');
      expect(await page.locator('.empty-state').textContent()).toBe('No ObservationNo data recorded for this day.');
      expect(await page.getByRole('button', { name: 'Add Observation', exact: true }).getAttribute('class')).toBe(
        'btn btn-primary btn-block day-detail-add',
      );

      await page.getByRole('button', { name: 'Previous day' }).click();
      await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/day/2025-02-28');
      await expect.poll(() => rows(page).then((r) => r.length)).toBe(6);
    });
  });

  test('Delete asks first: Cancel keeps the day, OK removes it and leaves the empty state', async () => {
    await withApp({ observations: [lightDay], hash: '#/day/2025-02-28' }, async (page) => {
      const asked: string[] = [];
      let answer = false;
      page.on('dialog', (d) => {
        asked.push(d.message());
        void (answer ? d.accept() : d.dismiss());
      });
      await page.getByRole('button', { name: 'Delete' }).click();
      await expect.poll(() => asked).toEqual(['Delete the observation of Fri, Feb 28 2025? This cannot be undone.']);
      await page.waitForTimeout(300);
      expect(await storedDates(page)).toEqual(['2025-02-28']);
      expect(await rows(page)).toHaveLength(6);
      expect(await page.getByRole('button', { name: 'Delete' }).isEnabled()).toBe(true);

      answer = true;
      await page.getByRole('button', { name: 'Delete' }).click();
      await expect.poll(() => page.locator('.empty-state h2').textContent()).toBe('No Observation');
      expect(await storedDates(page)).toEqual([]);
      expect(asked).toHaveLength(2);
    });
  });

  test('Delete does not remove a day that changed after the view showed it', async () => {
    await withApp({ observations: [lightDay], hash: '#/day/2025-02-28' }, async (page) => {
      page.on('dialog', (d) => void d.accept());
      await expect.poll(() => rows(page).then((r) => r.length)).toBe(6);
      // Another window of the app writes the day meanwhile.
      await page.evaluate(
        () =>
          new Promise<void>((resolveWrite, reject) => {
            const req = indexedDB.open('Dayledger');
            req.onsuccess = () => {
              const store = req.result.transaction('observations', 'readwrite').objectStore('observations');
              const index = store.index('date').get('2025-02-28');
              index.onsuccess = () => {
                store.put({ ...index.result, notes: 'written elsewhere', updatedAt: '2025-03-10T08:00:00.000Z' });
                store.transaction.oncomplete = () => {
                  req.result.close();
                  resolveWrite();
                };
              };
            };
            req.onerror = () => reject(req.error);
          }),
      );
      await page.getByRole('button', { name: 'Delete' }).click();
      await expect
        .poll(() => page.locator('.day-detail-row', { hasText: 'Notes' }).locator('.day-detail-row-value').textContent())
        .toBe('written elsewhere');
      expect(await storedDates(page)).toEqual(['2025-02-28']);
      expect(await page.locator('.toast').textContent()).toBe(
        'This day changed since it was shown, so it was not deleted. The saved observation is shown now.',
      );
    });
  });

  test('Add Observation and Edit open the sheet and redraw only after a save', async () => {
    await withApp({ hash: '#/day/2025-03-01' }, async (page) => {
      await page.getByRole('button', { name: 'Add Observation', exact: true }).click();
      const sheet = page.locator('.modal-overlay[role="dialog"]');
      expect(await sheet.locator('input[aria-label="Observation date"]').inputValue()).toBe('2025-03-01');
      await sheet.locator('.toggle-btn', { hasText: 'VL - Very Light' }).click();
      await sheet.getByRole('button', { name: 'Save' }).click();
      await expect
        .poll(() => rows(page))
        .toEqual([
          ['Code', 'VL'],
          ['Stamp', 'Red stamp'],
          ['Bleeding', 'VL \u2014 Very Light'],
        ]);

      await page.getByRole('button', { name: 'Edit' }).click();
      await sheet.locator('.toggle-btn', { hasText: 'VL - Very Light' }).click();
      await sheet.getByRole('button', { name: 'Close' }).click();
      await expect.poll(() => sheet.count()).toBe(0);
      expect(await rows(page)).toEqual([
        ['Code', 'VL'],
        ['Stamp', 'Red stamp'],
        ['Bleeding', 'VL \u2014 Very Light'],
      ]);
    });
  });

  test('stored data with unknown codes and an unknown stamp still shows', async () => {
    const odd = {
      date: '2025-02-10',
      bleeding: 'XX',
      mucusStretch: '12',
      mucusCharacteristics: ['Q'],
      frequency: 'x9',
      stampOverride: 'purple',
      notes: 'line one\nline two',
    };
    await withApp({ observations: [odd], hash: '#/day/2025-02-10' }, async (page) => {
      await expect
        .poll(() => rows(page))
        .toEqual([
          ['Code', 'XX 12Q x9'],
          ['Stamp', 'purple'],
          ['Bleeding', 'XX \u2014 XX'],
          ['Mucus', '12 \u2014 12'],
          ['Characteristics', 'Q (Q)'],
          ['Frequency', 'x9 \u2014 x9'],
          ['Notes', 'line one\nline two'],
        ]);
      expect(await page.locator('.day-detail-stamp .stamp').getAttribute('class')).toContain('stamp-green');
    });
  });

  test.each([['#/day/<script>'], ['#/day/<img src=x onerror=alert(1)>'], ['#/day/2025-02-30'], ['#/day/2025-1-5'], ['#/day/%E0%A4%A']])(
    'route %s shows a calm invalid-date state',
    async (hash) => {
      await withApp({ hash }, async (page) => {
        await expect.poll(() => heading(page).textContent()).toBe('Unknown Date');
        expect(await page.locator('.empty-state').textContent()).toBe('No ObservationNo data recorded for this day.');
        expect(await page.getByRole('button', { name: 'Previous day' }).isDisabled()).toBe(true);
        expect(await page.getByRole('button', { name: 'Next day' }).isDisabled()).toBe(true);
        expect(await page.locator('.day-detail img, .day-detail script').count()).toBe(0);
        if (hash === '#/day/2025-02-30') await screenshot(page, 'day-invalid-date');
        await page.getByRole('button', { name: 'Go to Today' }).click();
        await expect.poll(() => heading(page).textContent()).toBe('Mon, Mar 10');
      });
    },
  );
});

describe('a record whose date is not a calendar day', () => {
  test.each([['2025-02-30'], ['2025-1-5']])('#/day/%s shows it and Delete removes it', async (date) => {
    const stranded = { date, bleeding: 'L', mucusStretch: '10', mucusCharacteristics: ['K'], frequency: 'x2', stamp: 'red' };
    await withApp({ observations: [lightDay, stranded], hash: `#/day/${date}` }, async (page) => {
      await expect
        .poll(() => rows(page).then((r) => r.slice(0, 2)))
        .toEqual([
          ['Code', 'L 10K x2'],
          ['Stamp', 'Red stamp'],
        ]);
      expect(await heading(page).textContent()).toBe('Unknown Date');
      expect(await page.locator('.day-detail-note').textContent()).toBe(
        `This record is stored with the date \u201c${date}\u201d, which is not a calendar day, so it takes no part in any cycle. Delete it and record the day again with its real date.`,
      );
      expect(await page.getByRole('button', { name: 'Edit' }).count()).toBe(0);
      if (date === '2025-02-30') await screenshot(page, 'day-stranded-record');

      page.on('dialog', (d) => void d.accept());
      await page.getByRole('button', { name: 'Delete' }).click();
      await expect.poll(() => page.locator('.empty-state h2').textContent()).toBe('No Observation');
      expect(await storedDates(page)).toEqual(['2025-02-28']);
      expect(await page.getByRole('button', { name: 'Go to Today' }).count()).toBe(1);
    });
  });
});

describe('day view screenshots', () => {
  const day: Observation = {
    ...lightDay,
    date: '2025-03-10',
    brown: true,
    isPeakDay: true,
    intercourse: true,
    notes: 'A long note about the day that should wrap nicely inside its row without pushing the label away or overflowing the card.',
  };
  for (const colorScheme of ['light', 'dark'] as const) {
    for (const width of [1100, 390]) {
      test(`${colorScheme} at ${width}px`, async () => {
        const viewport = { width, height: width > 600 ? 820 : 844 };
        await withApp({ observations: [day], colorScheme, viewport, hash: '#/day/2025-03-10' }, async (page) => {
          await expect.poll(() => rows(page).then((r) => r.length)).toBe(10);
          const dir = resolve(import.meta.dirname, 'screenshots');
          mkdirSync(dir, { recursive: true });
          await page.screenshot({ path: resolve(dir, `day-${colorScheme}-${width}.png`) });
          await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
          await page.screenshot({ path: resolve(dir, `day-bottom-${colorScheme}-${width}.png`) });
        });
      });
    }
  }
});
