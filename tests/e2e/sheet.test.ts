import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import type { Observation } from '../../web/core/records';
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchBrowser, storedRecords, withApp as withFreshApp, type AppOptions } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const NOW = '2025-03-10T09:00:00';

function withApp(options: AppOptions, run: (page: Page) => Promise<void>): Promise<void> {
  return withFreshApp(browser, { now: NOW, ...options }, run);
}

/** Writes a record the way another window of the app would, behind the open page's back. */
function writeElsewhere(page: Page, record: Observation): Promise<void> {
  return page.evaluate(
    (record) =>
      new Promise<void>((resolveWrite, reject) => {
        const req = indexedDB.open('Dayledger');
        req.onerror = () => reject(req.error);
        req.onsuccess = () => {
          const tx = req.result.transaction('observations', 'readwrite');
          const store = tx.objectStore('observations');
          const found = store.index('date').get(record.date);
          found.onsuccess = () => {
            store.put(found.result ? { ...found.result, ...record } : record);
          };
          tx.oncomplete = () => {
            req.result.close();
            resolveWrite();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    record,
  );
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
        'On heavy and moderate flow days, only the bleeding is recorded \u2014 mucus can\u2019t be assessed through the flow.',
      );
      const labels = await dialog(page).locator('.section-label').allTextContents();
      expect(labels).toEqual(['Bleeding', 'Notes']);
      expect(await dialog(page).locator('.obs-esq').count()).toBe(0);
      expect(await dialog(page).locator('.peak-toggle').allTextContents()).toEqual([
        'First Day of CycleForce this observation to start a new cycle',
      ]);

      await choose(page, 'L - Light');
      await expect.poll(() => previewCode(page).textContent()).toBe('L 10KL x2');
      expect(await dialog(page).locator('.section-label').allTextContents()).toEqual([
        'Bleeding',
        'Vulvar Observation (Non-Mucus)',
        'Cervical Mucus',
        'Mucus Characteristics',
        'Frequency',
        'Notes',
      ]);
      expect(await dialog(page).locator('.toggle-btn.active').allTextContents()).toEqual([
        'L - Light',
        '10 - Stretchy (1"+)',
        'K - Clear',
        'L - Lubricative',
        'Twice',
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

  test('Delete in the sheet asks first; Cancel keeps the day, OK removes it and redraws the day view', async () => {
    await withApp({ observations: [{ date: '2025-01-05', mucusStretch: '0' }], hash: '#/day/2025-01-05' }, async (page) => {
      const asked: string[] = [];
      let answer = false;
      page.on('dialog', (d) => {
        asked.push(d.message());
        void (answer ? d.accept() : d.dismiss());
      });
      await page.getByRole('button', { name: 'Edit' }).click();
      await dialog(page).getByRole('button', { name: 'Delete' }).click();
      await expect.poll(() => asked).toEqual(['Delete the observation of Sun, Jan 5 2025? This cannot be undone.']);
      await page.waitForTimeout(300);
      expect(await dialog(page).count()).toBe(1);
      expect((await stored(page)).map((o) => o.date)).toEqual(['2025-01-05']);

      answer = true;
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

  test('a date after today asks first: Cancel keeps the sheet and the input, Save stores the day', async () => {
    await withApp({}, async (page) => {
      await page.locator('.fab').click();
      await dialog(page).locator('input[aria-label="Observation date"]').fill('2025-03-14');
      await choose(page, 'L - Light');
      const question = page.locator('.modal-overlay[role="alertdialog"]');
      for (const answer of ['Cancel', 'Save']) {
        await dialog(page).getByRole('button', { name: 'Save' }).click();
        await question.waitFor();
        expect(await question.getAttribute('aria-label')).toBe('Save a day in the future?');
        expect(await question.locator('p').textContent()).toBe('Friday, March 14 is after today. Save this observation anyway?');
        // Once it has slid in, the question is what the pointer reaches, above the sheet.
        const confirm = question.getByRole('button', { name: 'Save' });
        await confirm.click({ trial: true });
        expect(
          await confirm.evaluate((b) => {
            const r = b.getBoundingClientRect();
            return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === b;
          }),
        ).toBe(true);
        if (answer === 'Cancel') await viewShot(page, 'sheet-future-date-question');
        await question.getByRole('button', { name: answer, exact: true }).click();
        await expect.poll(() => question.count()).toBe(0);
        if (answer === 'Cancel') {
          expect(await stored(page)).toEqual([]);
          expect(await dialog(page).locator('input[aria-label="Observation date"]').inputValue()).toBe('2025-03-14');
          expect(await previewCode(page).textContent()).toBe('L');
        }
      }
      await expect.poll(() => dialog(page).count()).toBe(0);
      expect((await stored(page)).map((o) => [o.date, o.bleeding])).toEqual([['2025-03-14', 'L']]);
    });
  });

  test('the add button on a recorded today opens it in edit mode; Save keeps the note', async () => {
    const observations: Observation[] = [
      { date: '2025-03-09', mucusStretch: '8', mucusCharacteristics: ['C', 'G'], frequency: 'x1', stamp: 'whiteBaby' },
      { date: '2025-03-10', mucusStretch: '4', notes: 'old note', intercourse: true, updatedAt: '2025-03-10T08:00:00.000Z' },
    ];
    await withApp({ observations }, async (page) => {
      await page.locator('.fab').click();
      await expect.poll(() => dialog(page).getAttribute('aria-label')).toBe('Edit Observation');
      expect(await dialog(page).locator('h2').textContent()).toBe('Edit Observation');
      expect(await dialog(page).locator('.obs-form-date').textContent()).toBe('Mon, Mar 10 2025');
      expect(await dialog(page).locator('input[type="date"]').count()).toBe(0);
      expect(await dialog(page).locator('textarea').inputValue()).toBe('old note');
      expect(await previewCode(page).textContent()).toBe('4');
      expect(await dialog(page).locator('input[aria-label="Intercourse"]').isChecked()).toBe(true);
      expect(await dialog(page).getByRole('button', { name: 'Delete' }).count()).toBe(1);
      await expect.poll(() => dialog(page).getByRole('button', { name: 'Previous observation' }).isEnabled()).toBe(true);
      // The yesterday strip is there in edit mode too.
      await expect.poll(() => dialog(page).locator('.obs-esq-code').textContent()).toBe('8CG x1');
      expect(await dialog(page).locator('.obs-esq .stamp').getAttribute('class')).toContain('stamp-whiteBaby');
      await viewShot(page, 'sheet-edit-from-add');

      await dialog(page).locator('.peak-toggle', { hasText: 'Infertile pattern' }).locator('.switch').click();
      await choose(page, '0 - Dry');
      await expect.poll(() => dialog(page).locator('.obs-preview .stamp').getAttribute('class')).toContain('stamp-yellow');
      await dialog(page).getByRole('button', { name: 'Save' }).click();
      await expect.poll(() => dialog(page).count()).toBe(0);
      const today = (await stored(page))[1]!;
      expect(today).toMatchObject({ date: '2025-03-10', mucusStretch: '0', stampOverride: 'yellow', intercourse: true, notes: 'old note' });
      expect(today.updatedAt! > '2025-03-10T08:00:00.000Z').toBe(true);
    });
  });

  test('a recorded date chosen in a blank sheet loads that day; with input typed, it asks first', async () => {
    const observations: Observation[] = [{ date: '2025-03-07', bleeding: 'L', notes: 'seventh' }];
    await withApp({ observations }, async (page) => {
      const asked: string[] = [];
      page.on('dialog', (d) => {
        asked.push(d.message());
        void d.dismiss();
      });
      const dateInput = dialog(page).locator('input[aria-label="Observation date"]');

      // Typed input, then a recorded date: Cancel keeps the entry on the free date.
      await page.locator('.fab').click();
      await expect.poll(() => dialog(page).getAttribute('aria-label')).toBe('New Observation');
      await choose(page, '2 - Damp');
      await dialog(page).locator('textarea').fill('typed');
      await dateInput.fill('2025-03-07');
      await expect
        .poll(() => asked)
        .toEqual([
          'Fri, Mar 7 2025 already has a saved observation.\n\nOK opens it; what you entered here is dropped. Cancel keeps your entry and goes back to Mon, Mar 10 2025.',
        ]);
      await expect.poll(() => dateInput.inputValue()).toBe('2025-03-10');
      expect(await dialog(page).locator('textarea').inputValue()).toBe('typed');
      expect(await previewCode(page).textContent()).toBe('2');
      await page.keyboard.press('Escape');
      await expect.poll(() => dialog(page).count()).toBe(0);

      // Nothing typed: the recorded day opens in edit mode at once.
      await page.locator('.fab').click();
      await expect.poll(() => dialog(page).getAttribute('aria-label')).toBe('New Observation');
      await dateInput.fill('2025-03-07');
      await expect.poll(() => dialog(page).getAttribute('aria-label')).toBe('Edit Observation');
      expect(await dialog(page).locator('.obs-form-date').textContent()).toBe('Fri, Mar 7 2025');
      expect(await dialog(page).locator('textarea').inputValue()).toBe('seventh');
      expect(await previewCode(page).textContent()).toBe('L');
      expect(asked).toHaveLength(1);
      await dialog(page).getByRole('button', { name: 'Save' }).click();
      await expect.poll(() => dialog(page).count()).toBe(0);
      expect(await stored(page)).toMatchObject([{ date: '2025-03-07', bleeding: 'L', notes: 'seventh' }]);
    });
  });

  test('Save does not write over a day written elsewhere after the sheet opened: it shows that day instead', async () => {
    await withApp({}, async (page) => {
      await page.locator('.fab').click();
      await expect.poll(() => dialog(page).getAttribute('aria-label')).toBe('New Observation');
      await choose(page, 'H - Heavy');
      await writeElsewhere(page, {
        date: '2025-03-10',
        mucusStretch: '6',
        notes: 'from the other window',
        updatedAt: '2025-03-10T08:30:00.000Z',
      });
      await dialog(page).getByRole('button', { name: 'Save' }).click();
      await expect.poll(() => dialog(page).getAttribute('aria-label')).toBe('Edit Observation');
      expect(await dialog(page).locator('textarea').inputValue()).toBe('from the other window');
      expect(await page.locator('.toast').textContent()).toBe(
        'Mon, Mar 10 2025 already has a saved observation, so it was not saved. The saved one is shown now.',
      );
      expect(await stored(page)).toMatchObject([{ date: '2025-03-10', mucusStretch: '6', notes: 'from the other window' }]);
      expect((await stored(page))[0]).not.toHaveProperty('bleeding');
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
      await expect
        .poll(() => page.locator('.day-detail-row', { hasText: 'Notes' }).locator('.day-detail-row-value').textContent())
        .toBe(notes);
      await page.getByRole('button', { name: 'Edit' }).click();
      expect(await dialog(page).locator('textarea').inputValue()).toBe(notes);
      await dialog(page).getByRole('button', { name: 'Save' }).click();
      await expect.poll(() => dialog(page).count()).toBe(0);
      expect((await stored(page))[0]!.notes).toBe(notes);
      expect(await page.evaluate(() => [document.querySelectorAll('img[src="x"]').length, (window as { __xss?: number }).__xss])).toEqual([
        0,
        undefined,
      ]);
    });
  });
});

describe('entry sheet screenshots', () => {
  const history: Observation[] = [
    { date: '2025-03-08', bleeding: 'L', brown: true },
    { date: '2025-03-09', mucusStretch: '8', mucusCharacteristics: ['C', 'G'], frequency: 'x1' },
    {
      date: '2025-03-10',
      mucusStretch: '10',
      mucusCharacteristics: ['K', 'L'],
      frequency: 'x2',
      isPeakDay: true,
      intercourse: true,
      notes: 'Felt well',
    },
  ];
  for (const colorScheme of ['light', 'dark'] as const) {
    for (const width of [1100, 390]) {
      test(`${colorScheme} at ${width}px`, async () => {
        const viewport = { width, height: width > 600 ? 820 : 844 };
        await withApp({ observations: history, colorScheme, viewport, hash: '#/day/2025-03-11' }, async (page) => {
          await page.getByRole('button', { name: 'Add Observation', exact: true }).click();
          await choose(page, '6 - Sticky');
          await choose(page, 'C - Cloudy');
          await page.waitForTimeout(400);
          await viewShot(page, `sheet-create-${colorScheme}-${width}`);
          await page.keyboard.press('Escape');
          // Today is recorded: the add button opens it in edit mode.
          await page.locator('.fab').click();
          await expect.poll(() => dialog(page).getByRole('button', { name: 'Previous observation' }).isEnabled()).toBe(true);
          await page.waitForTimeout(400);
          await viewShot(page, `sheet-edit-${colorScheme}-${width}`);
          await dialog(page)
            .locator('.modal-content')
            .evaluate((el) => {
              el.scrollTop = el.scrollHeight;
            });
          await page.waitForTimeout(100);
          await viewShot(page, `sheet-edit-bottom-${colorScheme}-${width}`);
        });
      });
    }
  }
});
