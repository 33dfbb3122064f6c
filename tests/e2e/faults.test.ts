import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openApp, storedRecords } from './harness';
import { cycleDays } from './history';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const sheet = (page: Page) => page.locator('.modal-overlay');
const toasts = (page: Page) => page.locator('.toast').allTextContents();

/** Every write to the named stores fails as the browser fails on a full disk, while `window.__full` is true. */
const FULL_DISK = `(() => {
  for (const method of ['add', 'put']) {
    const original = IDBObjectStore.prototype[method];
    IDBObjectStore.prototype[method] = function (...args) {
      if (window.__full && window.__full.includes(this.name)) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return original.apply(this, args);
    };
  }
})()`;

describe('storage faults in the browser', () => {
  test('a full disk says so, keeps the input and the earlier days, and Save works once there is space', async () => {
    const { context, page } = await openApp(browser, { now: '2025-03-10T09:00:00', observations: cycleDays('2025-03-01', 5) });
    await page.evaluate(FULL_DISK);
    const before = await storedRecords(page, 'observations');
    await page.evaluate(() => {
      (window as unknown as { __full: string[] }).__full = ['observations', 'settings'];
    });

    await page.locator('.fab').click();
    await sheet(page).getByRole('button', { name: 'L - Light', exact: true }).click();
    await sheet(page).locator('textarea').fill('kept while the disk is full');
    await sheet(page).getByRole('button', { name: 'Save', exact: true }).click();
    await expect
      .poll(() => toasts(page))
      .toEqual([
        'This day could not be saved because the disk is full. Everything saved before is safe. Free some disk space, then press Save again.',
      ]);
    expect(await sheet(page).locator('textarea').inputValue()).toBe('kept while the disk is full');
    expect(await storedRecords(page, 'observations')).toEqual(before);

    await page.evaluate(() => {
      (window as unknown as { __full: string[] }).__full = [];
    });
    await sheet(page).getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => sheet(page).count()).toBe(0);
    const saved = (await storedRecords<{ date: string; notes?: string; cycleId?: number }>(page, 'observations')).find(
      (o) => o.date === '2025-03-10',
    );
    expect(saved).toMatchObject({ notes: 'kept while the disk is full' });
    expect(saved?.cycleId).toBeDefined();
    await context.close();
  });

  test('a start-up evaluation that keeps failing is shown, and "Try again" repairs', async () => {
    const { context, page } = await openApp(browser, { now: '2025-03-10T09:00:00', observations: cycleDays('2025-03-01', 5) });
    // Derived data gone, as after an interrupted evaluation, and cycle rows cannot be written.
    await page.evaluate(
      () =>
        new Promise<void>((done) => {
          const req = indexedDB.open('Dayledger');
          req.onsuccess = () => {
            const tx = req.result.transaction(['cycles', 'observations'], 'readwrite');
            tx.objectStore('cycles').clear();
            tx.objectStore('observations').openCursor().onsuccess = (e) => {
              const cursor = (e.target as IDBRequest<IDBCursorWithValue | null>).result;
              if (!cursor) return;
              const { cycleId: _c, stamp: _s, ...rest } = cursor.value as Record<string, unknown>;
              cursor.update(rest);
              cursor.continue();
            };
            tx.oncomplete = () => {
              req.result.close();
              done();
            };
          };
        }),
    );
    await page.addInitScript(`${FULL_DISK}; window.__full = ['cycles'];`);
    await page.reload();
    const notice = page.locator('#repair-notice');
    await notice.waitFor({ timeout: 20_000 });
    expect(await notice.getAttribute('role')).toBe('alert');
    expect(await notice.locator('p').textContent()).toMatch(/could not (update|check) the cycles and stamps/);

    await page.evaluate(() => {
      (window as unknown as { __full: string[] }).__full = [];
    });
    await notice.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(() => notice.count()).toBe(0);
    const days = await storedRecords<{ cycleId?: number; stamp?: string }>(page, 'observations');
    expect(days.every((d) => d.cycleId !== undefined && d.stamp !== undefined)).toBe(true);
    expect((await storedRecords(page, 'cycles')).length).toBe(1);
    await context.close();
  });
});
