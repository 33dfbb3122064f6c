import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import type { Observation } from '../../web/core/records';
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchBrowser, storedRecords, withApp as withFreshApp, type AppOptions } from './harness';

let browser: Browser;
beforeAll(async () => { browser = await launchBrowser(); });
afterAll(async () => { await browser?.close(); });

const NOW = '2025-03-10T09:00:00';

function withApp(options: AppOptions, run: (page: Page) => Promise<void>): Promise<void> {
  return withFreshApp(browser, { now: NOW, ...options }, run);
}

/** Every stored observation, ordered by date. */
const stored = (page: Page): Promise<Observation[]> => storedRecords<Observation>(page, 'observations');

/** The window as the user sees it (the sheet is fixed to the viewport). */
async function viewShot(page: Page, name: string): Promise<void> {
  const dir = resolve(import.meta.dirname, 'screenshots');
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: resolve(dir, `${name}.png`) });
}

const dialog = (page: Page) => page.locator('.modal-overlay[role="dialog"]');
const choose = (page: Page, label: string) => dialog(page).locator('.toggle-btn', { hasText: label }).first().click();
const previewCode = (page: Page) => dialog(page).locator('.obs-preview-code');

describe('entry sheet', () => {
  test('records a first day with the add button and shows it in the day view', async () => {
    await withApp({}, async (page) => {
      await page.locator('.fab').click();
      await expect.poll(() => dialog(page).getAttribute('aria-label')).toBe('New Observation');
      await expect.poll(() => dialog(page).locator('input[aria-label="Observation date"]').inputValue()).toBe('2025-03-10');
      expect(await dialog(page).locator('.obs-preview-date').textContent()).toBe('3/10');
      expect(await previewCode(page).textContent()).toBe('\u2014');
      // The first focusable element gets the focus.
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close');

      await choose(page, 'L - Light');
      await expect.poll(() => previewCode(page).textContent()).toBe('L');
      expect(await dialog(page).locator('.obs-preview .stamp').getAttribute('class')).toContain('stamp-red');
      await dialog(page).locator('.intercourse-toggle', { hasText: 'Intercourse' }).locator('.switch').click();
      expect(await dialog(page).locator('.obs-preview .stamp').getAttribute('class')).toContain('has-intercourse');
      await choose(page, 'L - Light');
      await choose(page, '10 - Stretchy');
      await expect.poll(() => previewCode(page).textContent()).toBe('10');
      expect(await dialog(page).locator('.obs-preview .stamp').getAttribute('class')).toContain('stamp-whiteBaby');
      await dialog(page).getByRole('button', { name: 'Save' }).click();
      await expect.poll(() => dialog(page).count()).toBe(0);

      const [day] = await stored(page);
      expect(day).toMatchObject({ date: '2025-03-10', mucusStretch: '10', intercourse: true, isPeakDay: false, stamp: 'whiteBaby' });
      expect(day).not.toHaveProperty('bleeding');
      expect(day).not.toHaveProperty('notes');

      await page.goto(`${page.url().split('#')[0]}#/day/2025-03-10`);
      await expect.poll(() => page.locator('.day-detail-row').count()).toBeGreaterThan(0);
      expect(await page.locator('.day-detail-row-value').first().textContent()).toBe('10');
    });
  });

  test('heavy and moderate flow hide the mucus choices and bring them back', async () => {
    await withApp({}, async (page) => {
      await page.locator('.fab').click();
      for (const label of ['10 - Stretchy', 'K - Clear', 'L - Lubricative', 'Twice']) await choose(page, label);
      await dialog(page).locator('.peak-toggle', { hasText: 'Peak Day' }).locator('.switch').click();
      await expect.poll(() => previewCode(page).textContent()).toBe('10KL x2');
      expect(await dialog(page).locator('.obs-preview .stamp').getAttribute('class')).toContain('stamp-whiteBabyP');

      await choose(page, 'M - Moderate');
      await expect.poll(() => previewCode(page).textContent()).toBe('M');
      expect(await dialog(page).locator('.obs-flow-note').textContent()).toBe(
        'On heavy and moderate flow days, only the bleeding is recorded \u2014 mucus can\u2019t be assessed through the flow.');
      const labels = await dialog(page).locator('.section-label').allTextContents();
      expect(labels).toEqual(['Bleeding', 'Notes']);
      expect(await dialog(page).locator('.obs-esq').count()).toBe(0);
      expect(await dialog(page).locator('.peak-toggle').allTextContents()).toEqual([
        'First Day of CycleForce this observation to start a new cycle',
      ]);

      await choose(page, 'L - Light');
      await expect.poll(() => previewCode(page).textContent()).toBe('L 10KL x2');
      expect(await dialog(page).locator('.section-label').allTextContents()).toEqual([
        'Bleeding', 'Vulvar Observation (Non-Mucus)', 'Cervical Mucus', 'Mucus Characteristics', 'Frequency', 'Notes',
      ]);
      expect(await dialog(page).locator('.toggle-btn.active').allTextContents()).toEqual([
        'L - Light', '10 - Stretchy (1"+)', 'K - Clear', 'L - Lubricative', 'Twice',
      ]);
      expect(await dialog(page).locator('input[aria-label="Peak Day"]').isChecked()).toBe(true);

      // Saved on a moderate day: only the bleeding and the untouched fields.
      await choose(page, 'M - Moderate');
      await dialog(page).getByRole('button', { name: 'Save' }).click();
      await expect.poll(() => dialog(page).count()).toBe(0);
      const [day] = await stored(page);
      expect(day).toMatchObject({ date: '2025-03-10', bleeding: 'M', isPeakDay: false, intercourse: false, stamp: 'red' });
      for (const key of ['mucusStretch', 'mucusCharacteristics', 'frequency', 'stampOverride']) expect(day).not.toHaveProperty(key);
    });
  });

  test('edit mode steps through neighbouring observations and drops unsaved changes', async () => {
    const observations: Observation[] = [
      { date: '2025-01-01', bleeding: 'H' },
      { date: '2025-01-05', mucusStretch: '0', notes: 'five' },
      { date: '2025-01-09', mucusStretch: '6', mucusCharacteristics: ['C'] },
    ];
    await withApp({ observations, hash: '#/day/2025-01-05' }, async (page) => {
      await page.getByRole('button', { name: 'Edit' }).click();
      const prev = dialog(page).getByRole('button', { name: 'Previous observation' });
      const next = dialog(page).getByRole('button', { name: 'Next observation' });
      const dateLine = dialog(page).locator('.obs-form-date');
      expect(await dialog(page).getAttribute('aria-label')).toBe('Edit Observation');
      expect(await dateLine.textContent()).toBe('Sun, Jan 5 2025');
      await expect.poll(() => next.isEnabled()).toBe(true);
      expect(await prev.isEnabled()).toBe(true);
      expect(await dialog(page).locator('input[type="date"]').count()).toBe(0);

      await choose(page, 'VL - Very Light');
      await next.click();
      await expect.poll(() => dateLine.textContent()).toBe('Thu, Jan 9 2025');
      expect(await previewCode(page).textContent()).toBe('6C');
      await expect.poll(() => next.isDisabled()).toBe(true);
      await expect.poll(() => dialog(page).locator('.obs-esq-code').textContent()).toBe('No observation recorded');

      await prev.click();
      await expect.poll(() => dateLine.textContent()).toBe('Sun, Jan 5 2025');
      expect(await previewCode(page).textContent()).toBe('0');
      expect(await dialog(page).locator('textarea').inputValue()).toBe('five');
      await prev.click();
      await expect.poll(() => dateLine.textContent()).toBe('Wed, Jan 1 2025');
      await expect.poll(() => prev.isDisabled()).toBe(true);

      await page.keyboard.press('Escape');
      await expect.poll(() => dialog(page).count()).toBe(0);
      expect((await stored(page)).map((o) => o.bleeding)).toEqual(['H', undefined, undefined]);
    });
  });

  test('Delete in the sheet removes the day and redraws the day view', async () => {
    await withApp({ observations: [{ date: '2025-01-05', mucusStretch: '0' }], hash: '#/day/2025-01-05' }, async (page) => {
      await page.getByRole('button', { name: 'Edit' }).click();
      await dialog(page).getByRole('button', { name: 'Delete' }).click();
      await expect.poll(() => dialog(page).count()).toBe(0);
      await expect.poll(() => page.locator('.empty-state h2').textContent()).toBe('No Observation');
      expect(await stored(page)).toEqual([]);
    });
  });

  test('the close button, Escape and the backdrop close without saving', async () => {
    await withApp({}, async (page) => {
      const closers: [string, () => Promise<void>][] = [
        ['close button', () => dialog(page).getByRole('button', { name: 'Close' }).click()],
        ['Escape', () => page.keyboard.press('Escape')],
        ['backdrop', () => page.mouse.click(20, 20)],
      ];
      for (const [name, closeIt] of closers) {
        await page.locator('.fab').click();
        await choose(page, 'H - Heavy');
        // A click inside the content does not close the sheet.
        await dialog(page).locator('.obs-preview').click();
        expect(await dialog(page).count(), name).toBe(1);
        await closeIt();
        await expect.poll(() => dialog(page).count(), { message: name }).toBe(0);
      }
      expect(await stored(page)).toEqual([]);
    });
  });

  test('an emptied date refuses to save until a real date is given', async () => {
    await withApp({}, async (page) => {
      await page.locator('.fab').click();
      const input = dialog(page).locator('input[aria-label="Observation date"]');
      await input.fill('');
      const save = dialog(page).getByRole('button', { name: 'Save' });
      await expect.poll(() => save.isDisabled()).toBe(true);
      expect(await dialog(page).locator('.obs-form-hint').textContent()).toBe('Choose a date to save this observation.');
      await input.fill('2025-02-14');
      await expect.poll(() => save.isEnabled()).toBe(true);
      expect(await dialog(page).locator('.obs-preview-date').textContent()).toBe('2/14');
      await choose(page, '2 - Damp');
      await save.click();
      await expect.poll(() => dialog(page).count()).toBe(0);
      expect((await stored(page)).map((o) => [o.date, o.mucusStretch])).toEqual([['2025-02-14', '2']]);
    });
  });

  test('yesterday strip, and a new sheet over a stored day replaces it', async () => {
    const observations: Observation[] = [
      { date: '2025-03-09', mucusStretch: '8', mucusCharacteristics: ['C', 'G'], frequency: 'x1', stamp: 'whiteBaby' },
      { date: '2025-03-10', mucusStretch: '4', notes: 'old note', intercourse: true },
    ];
    await withApp({ observations }, async (page) => {
      await page.locator('.fab').click();
      await expect.poll(() => dialog(page).locator('.obs-esq-code').textContent()).toBe('8CG x1');
      expect(await dialog(page).locator('.obs-esq .stamp').getAttribute('class')).toContain('stamp-whiteBaby');
      expect(await dialog(page).locator('.obs-esq .stamp-code').count()).toBe(0);
      expect(await dialog(page).locator('.obs-esq-q').textContent()).toBe('Essentially the same today?');
      await dialog(page).locator('.peak-toggle', { hasText: 'Infertile pattern' }).locator('.switch').click();
      await choose(page, '0 - Dry');
      await expect.poll(() => dialog(page).locator('.obs-preview .stamp').getAttribute('class')).toContain('stamp-yellow');
      await dialog(page).getByRole('button', { name: 'Save' }).click();
      await expect.poll(() => dialog(page).count()).toBe(0);
      const today = (await stored(page))[1]!;
      expect(today).toMatchObject({ date: '2025-03-10', mucusStretch: '0', stampOverride: 'yellow', intercourse: false });
      expect(today).not.toHaveProperty('notes');
    });
  });

  test('keyboard focus stays inside the sheet', async () => {
    await withApp({}, async (page) => {
      await page.locator('.fab').click();
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close');
      await page.keyboard.press('Shift+Tab');
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Save');
      await page.keyboard.press('Tab');
      expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close');
      // A choice made from the keyboard keeps the focus on it after the rebuild.
      await dialog(page).locator('.toggle-btn', { hasText: 'H - Heavy' }).focus();
      await page.keyboard.press('Enter');
      await expect.poll(() => previewCode(page).textContent()).toBe('H');
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('H - Heavy');
      await page.keyboard.press('Escape');
      await expect.poll(() => dialog(page).count()).toBe(0);
    });
  });

  test('notes with markup are kept as text', async () => {
    const notes = '<img src=x onerror="window.__xss=1"><script>window.__xss=2</script>';
    await withApp({ observations: [{ date: '2025-03-10', mucusStretch: '0', notes }], hash: '#/day/2025-03-10' }, async (page) => {
      await expect.poll(() => page.locator('.day-detail-row', { hasText: 'Notes' }).locator('.day-detail-row-value').textContent()).toBe(notes);
      await page.getByRole('button', { name: 'Edit' }).click();
      expect(await dialog(page).locator('textarea').inputValue()).toBe(notes);
      await dialog(page).getByRole('button', { name: 'Save' }).click();
      await expect.poll(() => dialog(page).count()).toBe(0);
      expect((await stored(page))[0]!.notes).toBe(notes);
      expect(await page.evaluate(() => [document.querySelectorAll('img[src="x"]').length, (window as { __xss?: number }).__xss])).toEqual([0, undefined]);
    });
  });
});

describe('entry sheet screenshots', () => {
  const history: Observation[] = [
    { date: '2025-03-08', bleeding: 'L', brown: true },
    { date: '2025-03-09', mucusStretch: '8', mucusCharacteristics: ['C', 'G'], frequency: 'x1' },
    { date: '2025-03-10', mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'x2', isPeakDay: true, intercourse: true, notes: 'Felt well' },
  ];
  for (const colorScheme of ['light', 'dark'] as const) {
    for (const width of [1100, 390]) {
      test(`${colorScheme} at ${width}px`, async () => {
        const viewport = { width, height: width > 600 ? 820 : 844 };
        await withApp({ observations: history, colorScheme, viewport, hash: '#/day/2025-03-10' }, async (page) => {
          await page.locator('.fab').click();
          await choose(page, '6 - Sticky');
          await choose(page, 'C - Cloudy');
          await page.waitForTimeout(400);
          await viewShot(page, `sheet-create-${colorScheme}-${width}`);
          await page.keyboard.press('Escape');
          await page.getByRole('button', { name: 'Edit' }).click();
          await expect.poll(() => dialog(page).getByRole('button', { name: 'Previous observation' }).isEnabled()).toBe(true);
          await page.waitForTimeout(400);
          await viewShot(page, `sheet-edit-${colorScheme}-${width}`);
          await dialog(page).locator('.modal-content').evaluate((el) => { el.scrollTop = el.scrollHeight; });
          await page.waitForTimeout(100);
          await viewShot(page, `sheet-edit-bottom-${colorScheme}-${width}`);
        });
      });
    }
  }
});
