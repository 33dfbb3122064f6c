import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { exposeModule, launchBrowser, screenshot, withApp } from './harness';

const KINDS = [
  'green',
  'greenBaby',
  'greenBaby1',
  'greenBaby2',
  'greenBaby3',
  'red',
  'white',
  'whiteBaby',
  'whiteBabyP',
  'whiteBaby1',
  'whiteBaby2',
  'whiteBaby3',
  'yellow',
  'yellowBaby',
  'yellowBaby1',
  'yellowBaby2',
  'yellowBaby3',
];

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

/** Replaces the page with a gallery of every kind: stamps, large stamps with intercourse, calendar dots. */
async function gallery(page: Page): Promise<void> {
  await exposeModule(page, 'web/views/shell/stamp-view.ts', 'stamps');
  await page.evaluate((kinds) => {
    const { renderStamp, renderCalendarStamp } = (window as unknown as { stamps: typeof import('../../web/views/shell/stamp-view') })
      .stamps;
    const grid = (id: string, items: HTMLElement[]) => {
      const row = document.createElement('div');
      row.id = id;
      row.style.cssText = 'display:grid;grid-template-columns:repeat(17,64px);gap:8px;align-items:start;padding:16px;';
      row.append(...items);
      return row;
    };
    const obs = (stamp: string, extra: object = {}) => ({
      date: '2025-01-14',
      stamp,
      mucusStretch: '10',
      mucusCharacteristics: ['K', 'L'],
      frequency: 'x2',
      ...extra,
    });
    document.body.replaceChildren(
      grid(
        'normal',
        kinds.map((k) => renderStamp(obs(k), { showDate: '2025-01-14' })),
      ),
      grid(
        'large',
        kinds.map((k) => renderStamp(obs(k, { intercourse: true }), { large: true, showCode: false })),
      ),
      grid(
        'dots',
        kinds.map((k) => renderCalendarStamp(k)),
      ),
    );
    document.body.style.background = 'var(--bg, var(--surface))';
  }, KINDS);
}

const style = (page: Page, selector: string, pseudo?: string) =>
  page.$eval(
    selector,
    (el, pseudo) => {
      const s = getComputedStyle(el, pseudo ?? null);
      const r = el.getBoundingClientRect();
      return {
        color: s.color,
        background: s.backgroundColor,
        font: s.fontSize,
        weight: s.fontWeight,
        width: r.width,
        height: r.height,
        content: s.content,
        display: s.display,
      };
    },
    pseudo,
  );

/** WCAG contrast ratio of two "rgb(...)" colours. */
function contrast(a: string, b: string): number {
  const lum = (c: string) => {
    const [r, g, bl] = (c.match(/[\d.]+/g) ?? []).slice(0, 3).map((v) => {
      const x = Number(v) / 255;
      return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
    }) as [number, number, number];
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

describe('stamp looks', () => {
  it.each(['light', 'dark'] as const)('every kind in the %s theme', async (colorScheme) => {
    await withApp(browser, { colorScheme, viewport: { width: 1300, height: 420 } }, async (page) => {
      await gallery(page);
      await screenshot(page, `stamps-gallery-${colorScheme}`);

      const nth = (row: string, kind: string) => `#${row} > :nth-child(${KINDS.indexOf(kind) + 1})`;
      // Circle sizes and symbol sizes.
      expect(await style(page, `${nth('normal', 'green')} .stamp-circle`)).toMatchObject({
        width: 36,
        height: 36,
        font: '12px',
        weight: '700',
      });
      expect(await style(page, `${nth('normal', 'whiteBabyP')} .stamp-circle`)).toMatchObject({ width: 36, font: '15.2px' });
      expect(await style(page, `${nth('large', 'whiteBabyP')} .stamp-circle`)).toMatchObject({ width: 56, height: 56, font: '20px' });
      expect(await style(page, `${nth('normal', 'whiteBaby1')} .stamp-circle`, '::after')).toMatchObject({
        display: 'block',
        content: '"🐣"',
      });
      expect(await style(page, `${nth('normal', 'whiteBaby')} .stamp-circle`, '::after')).toMatchObject({ content: 'none' });

      // Circle colours are the same in both themes; symbols on the counted white and yellow kinds are black.
      expect((await style(page, `${nth('normal', 'red')} .stamp-circle`)).background).toBe('rgb(200, 111, 102)');
      expect((await style(page, `${nth('normal', 'whiteBaby2')} .stamp-circle`)).color).toBe('rgb(0, 0, 0)');
      expect((await style(page, `${nth('normal', 'yellowBaby3')} .stamp-circle`)).color).toBe('rgb(0, 0, 0)');

      // Calendar dots: 21px, and every symbol readable on its dot in either theme.
      for (const kind of KINDS) {
        const dot = await style(page, nth('dots', kind));
        expect(dot).toMatchObject({ width: 21, height: 21, weight: '700' });
        expect(contrast(dot.color, dot.background), `${kind} dot text contrast`).toBeGreaterThan(3);
      }

      // The heart sits outside the circle's top-left corner; the corner chick inside its bottom-right.
      const geometry = await page.$eval(nth('large', 'whiteBabyP'), (root) => {
        const circle = root.querySelector('.stamp-circle')!.getBoundingClientRect();
        const heart = root.querySelector('.stamp-intercourse')!.getBoundingClientRect();
        return { circle: { left: circle.left, top: circle.top }, heart: { left: heart.left, top: heart.top } };
      });
      expect(geometry.heart.left).toBeCloseTo(geometry.circle.left - 6, 0);
      expect(geometry.heart.top).toBeCloseTo(geometry.circle.top - 6, 0);
    });
  });
});
