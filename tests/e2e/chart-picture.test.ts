import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import type { Observation } from '../../web/core/records';
import { addDays } from '../../web/core/dates';
import { exposeModule, launchBrowser, withApp } from './harness';
import { cycleDays, generateHistory } from './history';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const NOW = '2025-03-02T10:00:00';
const TODAY = '2025-03-02';
const shotDir = resolve(import.meta.dirname, 'screenshots');

interface PageInfo {
  width: number;
  height: number;
  cycles: number[];
  png: string;
  layout: { scale: number; cellsLeft: number; rowTops: number[]; rowHeight: number; columnWidth: number };
}

/** The picture's pages as made in the page (the module loaded beside the app), PNGs as base64. */
async function picturePages(page: Page, options: { scale?: number; rowsPerPage?: number } = {}): Promise<PageInfo[]> {
  await exposeModule(page, 'web/views/chart/chart-picture.ts', 'picture');
  return page.evaluate(async (options) => {
    type Made = { blob: Blob; width: number; height: number; cycles: number[]; layout: PageInfo['layout'] }[];
    const made = await (window as unknown as { picture: { makeChartPicture(o: object): Promise<Made> } }).picture.makeChartPicture(options);
    const base64 = async (blob: Blob): Promise<string> => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    };
    return Promise.all(made.map(async ({ blob, ...rest }) => ({ ...rest, png: await base64(blob) })));
  }, options);
}

function keep(name: string, png: string | Buffer): void {
  mkdirSync(shotDir, { recursive: true });
  writeFileSync(join(shotDir, name), typeof png === 'string' ? Buffer.from(png, 'base64') : png);
}

const pngSize = (body: Buffer): { width: number; height: number } => ({ width: body.readUInt32BE(16), height: body.readUInt32BE(20) });
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

const button = (page: Page) => page.locator('.settings button', { hasText: 'Save Chart Image' }).first();

async function download(page: Page): Promise<{ name: string; body: Buffer }> {
  const [file] = await Promise.all([page.waitForEvent('download'), button(page).click()]);
  return { name: file.suggestedFilename(), body: readFileSync((await file.path())!) };
}

/** One open cycle of 28 days, the last recorded today, with intercourse on two days. */
const oneCycle = (): Observation[] => cycleDays(addDays(TODAY, -27), 28, { intercourseOn: [10, 17] });

describe('the picture against the screen', () => {
  test.each([
    { a11y: false, name: 'one-cycle' },
    { a11y: true, name: 'one-cycle-shapes' },
  ])('one cycle ($name): the row matches the on-screen row cell by cell', async ({ a11y, name }) => {
    const storage: Record<string, string> = a11y ? { accessibility: '1' } : {};
    await withApp(browser, { observations: oneCycle(), now: NOW, viewport: { width: 2300, height: 900 }, storage }, async (page) => {
      await page.waitForSelector('#main-content .chart-table .cycle-row td .stamp');
      await page.evaluate(() => document.fonts.ready);
      // The first 27 days: day 28 is today, whose ring only the screen has.
      const days = 27;
      const screen = await page.evaluate((days) => {
        const tr = document.querySelector('.chart-table .cycle-row')!;
        const cells = [...tr.querySelectorAll('td')];
        const first = cells[0]!.getBoundingClientRect();
        const last = cells[days - 1]!.getBoundingClientRect();
        const row = tr.getBoundingClientRect();
        const circle = cells[0]!.querySelector('.stamp-circle')!.getBoundingClientRect();
        return {
          x: first.left,
          y: row.top,
          width: last.right - first.left,
          height: row.height,
          column: first.width,
          circleY: circle.top + circle.height / 2 - row.top,
        };
      }, days);
      const shot = await page.screenshot({ clip: screen });
      const [only, ...more] = await picturePages(page, { scale: 1 });
      expect(more).toEqual([]);
      keep(`picture-${name}.png`, only!.png);
      keep(`picture-${name}-screen-row.png`, shot);
      const { layout } = only!;
      expect(layout.columnWidth).toBeCloseTo(screen.column, 1);
      expect(layout.rowHeight).toBeCloseTo(screen.height, 1);

      const compared = await page.evaluate(
        async ({ shot, png, crop, days, column }) => {
          const pixels = async (base64: string, x: number, y: number, w: number, h: number): Promise<Uint8ClampedArray> => {
            const img = new Image();
            img.src = `data:image/png;base64,${base64}`;
            await img.decode();
            const canvas = document.createElement('canvas');
            canvas.width = w;
            canvas.height = h;
            const ctx = canvas.getContext('2d')!;
            ctx.drawImage(img, -x, -y);
            return ctx.getImageData(0, 0, w, h).data;
          };
          // Whole pixels only: the row's height may end in a fraction, drawn differently at the edge.
          const w = Math.floor(crop.width);
          const h = Math.floor(crop.height) - 1;
          const a = await pixels(shot, 0, 0, w, h);
          const b = await pixels(png, Math.round(crop.x), Math.round(crop.y), w, h);
          const far = (i: number): number =>
            Math.max(Math.abs(a[i]! - b[i]!), Math.abs(a[i + 1]! - b[i + 1]!), Math.abs(a[i + 2]! - b[i + 2]!));
          let differing = 0;
          for (let i = 0; i < a.length; i += 4) if (far(i) > 48) differing++;
          // The stamp colour in each cell's circle: the mean of a 7 x 7 block halfway between the
          // circle's centre (where a symbol may be) and its left edge, so stripes and dots average out.
          const mean = (px: Uint8ClampedArray, cx: number, cy: number): number[] => {
            const sum = [0, 0, 0];
            for (let y = cy - 3; y <= cy + 3; y++)
              for (let x = cx - 3; x <= cx + 3; x++) for (let c = 0; c < 3; c++) sum[c]! += px[(y * w + x) * 4 + c]!;
            return sum.map((v) => Math.round(v / 49));
          };
          const centres = Array.from({ length: days }, (_, d) => {
            const x = Math.round(d * column + column / 2 - crop.circleR / 2);
            const y = Math.round(crop.circleY);
            const screen = mean(a, x, y);
            const picture = mean(b, x, y);
            return { screen, picture, distance: Math.max(...screen.map((v, c) => Math.abs(v - picture[c]!))) };
          });
          return { ratio: differing / (w * h), centres };
        },
        {
          shot: shot.toString('base64'),
          png: only!.png,
          crop: {
            x: layout.cellsLeft,
            y: layout.rowTops[0]!,
            width: screen.width,
            height: screen.height,
            circleY: screen.circleY,
            circleR: 18,
          },
          days,
          column: screen.column,
        },
      );
      console.log(`${name}: ${(compared.ratio * 100).toFixed(2)} % of the pixels differ`);
      for (const [day, c] of compared.centres.entries())
        expect({ day: day + 1, ...c, distance: c.distance <= 16 }).toEqual({ day: day + 1, ...c, distance: true });
      // Measured: 0.17 % (text antialiasing, the count symbols' subpixel places), 0.41 % with the shapes (stripe phase at the border).
      expect(compared.ratio).toBeLessThan(0.01);
    });
  });
});

describe('saving the picture', () => {
  test('one page: a PNG named by the local date, the success toast, the button usable again', async () => {
    await withApp(browser, { observations: oneCycle(), hash: '#/settings', now: NOW }, async (page) => {
      await button(page).waitFor();
      const { name, body } = await download(page);
      expect(name).toBe('creighton-chart-2025-03-02.png');
      expect(body.subarray(0, 8).equals(PNG_SIGNATURE)).toBe(true);
      const [only] = await picturePages(page);
      expect(pngSize(body)).toEqual({ width: only!.width, height: only!.height });
      await expect.poll(() => page.locator('.toast').first().textContent()).toBe('Chart image saved');
      expect(await button(page).isEnabled()).toBe(true);
    });
  });

  test('many pages: a zip with one PNG per page, each within 4096 px, every cycle once, newest first', async () => {
    const observations = generateHistory(4, '2025-03-01');
    const cycles = observations.filter((o) => o.bleeding === 'H').length;
    await withApp(browser, { observations, hash: '#/settings', now: NOW }, async (page) => {
      await button(page).waitFor();
      const pages = await picturePages(page);
      expect(pages.length).toBe(Math.ceil(cycles / pages[0]!.cycles.length));
      expect(pages.length).toBeGreaterThan(2);
      expect(pages.flatMap((p) => p.cycles)).toEqual(Array.from({ length: cycles }, (_, i) => cycles - i));
      for (const p of pages) expect(p.height).toBeLessThanOrEqual(4096);
      keep('picture-4-years-page-1.png', pages[0]!.png);

      const { name, body } = await download(page);
      expect(name).toBe('creighton-chart-2025-03-02.zip');
      await expect.poll(() => page.locator('.toast').first().textContent()).toBe('Chart images saved');
      const dir = mkdtempSync(join(tmpdir(), 'tessary-picture-'));
      try {
        const file = join(dir, name);
        writeFileSync(file, body);
        expect(execFileSync('unzip', ['-tq', file]).toString()).toContain('No errors detected');
        const names = execFileSync('unzip', ['-Z1', file]).toString().trim().split('\n');
        expect(names).toEqual(pages.map((_, i) => `creighton-chart-2025-03-02-${i + 1}.png`));
        names.forEach((entry, i) => {
          const png = execFileSync('unzip', ['-p', file, entry], { maxBuffer: 1 << 28 });
          expect(png.subarray(0, 8).equals(PNG_SIGNATURE)).toBe(true);
          expect(pngSize(png)).toEqual({ width: pages[i]!.width, height: pages[i]!.height });
        });
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    });
  });

  test('no chart to draw: the failure is said; the sample is drawn when not dismissed', async () => {
    await withApp(browser, { hash: '#/settings', storage: { sampleDismissed: 'true' } }, async (page) => {
      await button(page).click();
      await expect.poll(() => page.locator('.toast').first().textContent()).toBe('Could not save image: there is no chart to draw yet.');
    });
    await withApp(browser, { hash: '#/settings', now: NOW }, async (page) => {
      await button(page).waitFor();
      const { name, body } = await download(page);
      expect(name).toBe('creighton-chart-2025-03-02.png');
      expect(body.subarray(0, 8).equals(PNG_SIGNATURE)).toBe(true);
    });
  });

  test('a picture that cannot be encoded is an error toast, never success, and nothing is offered', async () => {
    await withApp(browser, { observations: oneCycle(), hash: '#/settings', now: NOW }, async (page) => {
      await button(page).waitFor();
      await page.evaluate(() => {
        HTMLCanvasElement.prototype.toBlob = function (callback: BlobCallback) {
          setTimeout(() => callback(null), 0);
        };
      });
      let offered = false;
      page.on('download', () => (offered = true));
      await button(page).click();
      await expect.poll(() => page.locator('.toast').first().textContent()).toBe('Could not save image: The picture could not be encoded');
      expect(await page.locator('.toast', { hasText: 'saved' }).count()).toBe(0);
      expect(offered).toBe(false);
      expect(await button(page).isEnabled()).toBe(true);
    });
  });
});
