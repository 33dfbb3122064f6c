import { createRequire } from 'node:module';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, withApp } from './harness';
import { cycleDays, generateHistory } from './history';

const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

interface Found {
  rule: string;
  impact: string;
  target: string;
}
interface Known {
  rule: string;
  target: RegExp;
  why: string;
  state?: string;
}

/**
 * With the Accessibility option off, the texts and colours the app keeps by
 * default fail these checks, and nothing else may. Each entry: the rule and
 * a pattern of the elements it may name.
 */
const KNOWN_WITH_OPTION_OFF: readonly Known[] = [
  { rule: 'meta-viewport', target: /meta/, why: 'the viewport forbids zoom' },
  { rule: 'color-contrast', target: /./, why: 'the muted text, danger and stamp colours' },
  { rule: 'label-content-name-mismatch', target: /^\.header-brand$/, why: 'the product button is named "Go to chart"' },
  {
    rule: 'label-content-name-mismatch',
    state: 'chart',
    target: /stamp|data-col|data-date|has-intercourse/,
    why: 'a chart day is named by its date and stamp label, without its code',
  },
  {
    rule: 'label-content-name-mismatch',
    state: 'calendar',
    target: /data-date/,
    why: 'a calendar day\'s name leaves out its dot\'s P or count, and its heart is named "intercourse recorded"',
  },
];

/** Every view and dialog, reached from inside one running app. */
const STATES: readonly { name: string; open: (page: Page) => Promise<void> }[] = [
  { name: 'chart', open: (page) => go(page, '#/chart', '.chart-container, .sample-banner, .empty-state') },
  { name: 'calendar', open: (page) => go(page, '#/calendar', '.calendar-grid') },
  { name: 'day', open: (page) => go(page, '#/day/2025-03-05', '.day-detail') },
  { name: 'insights', open: (page) => go(page, '#/insights', '.content > *') },
  { name: 'settings', open: (page) => go(page, '#/settings', '.content > *') },
  { name: 'guide', open: (page) => go(page, '#/guide', '.content > *') },
  {
    name: 'entry sheet',
    open: async (page) => {
      await page.locator('.fab').click();
      await page.waitForSelector('.obs-sheet .obs-preview-why');
    },
  },
];

async function go(page: Page, hash: string, selector: string): Promise<void> {
  await page.keyboard.press('Escape');
  await page.evaluate((h) => {
    location.hash = h;
  }, hash);
  await page.waitForSelector(selector);
  await page.waitForTimeout(150);
}

async function axe(page: Page): Promise<Found[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axePath });
  const violations = await page.evaluate(async () => {
    const result = await (
      window as unknown as {
        axe: {
          run: (ctx: Document, o: object) => Promise<{ violations: { id: string; impact: string; nodes: { target: string[] }[] }[] }>;
        };
      }
    ).axe.run(document, { resultTypes: ['violations'] });
    return result.violations.flatMap((v) => v.nodes.map((n) => ({ rule: v.id, impact: v.impact ?? '', target: n.target.join(' ') })));
  });
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

const realData = [...cycleDays('2025-01-06', 28), ...cycleDays('2025-02-03', 30, { intercourseOn: [14] })];
// Two years from 2023-03-10: the oldest rows are drawn only when they come near.
const longData = generateHistory(2, '2025-03-09');

describe('why, focus and announcements', () => {
  test("the day view says why; Delete announces and focuses the day's heading; a view change focuses the heading", async () => {
    // Cycle of Feb 3, 30 days: the Peak Day is its 16th day, Feb 18.
    await withApp(browser, { now: '2025-03-10T09:00:00', observations: realData, hash: '#/day/2025-02-20' }, async (page) => {
      await expect.poll(() => page.locator('.day-detail-why p').textContent()).toBe('2nd day after the Peak Day of Feb 18; no mucus (0).');
      expect(await page.locator('.day-detail-stamp .stamp').getAttribute('aria-description')).toBe(
        'Thu Feb 20: green with baby, 2nd day after Peak, 0 x1. 2nd day after the Peak Day of Feb 18; no mucus (0).',
      );
      page.on('dialog', (d) => void d.accept());
      await page.getByRole('button', { name: 'Delete', exact: true }).click();
      await expect.poll(() => page.locator('#app-live-region').textContent()).toBe('Deleted the observation of Thu Feb 20.');
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Thu, Feb 20');

      await page.getByRole('button', { name: 'Insights' }).click();
      await expect
        .poll(() => page.evaluate(() => document.activeElement?.tagName + ' ' + document.activeElement?.textContent))
        .toBe('H2 Insights');

      // The Theme card's switch turns the option on and off, stored for the next start.
      await page.getByRole('button', { name: 'Settings' }).click();
      const option = page.getByRole('switch', { name: 'Accessibility' });
      for (const on of [true, false]) {
        await option.click({ force: true });
        await expect
          .poll(() => page.evaluate(() => [document.documentElement.dataset.a11y ?? '', localStorage.getItem('accessibility')]))
          .toEqual(on ? ['on', '1'] : ['', null]);
      }
    });
  });
});

describe('after Save or Delete in the entry sheet', () => {
  const focused = (page: Page): Promise<string> =>
    page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return 'nothing';
      return el.getAttribute('aria-label') ?? el.getAttribute('data-date') ?? `${el.tagName} ${el.textContent ?? ''}`;
    });

  // Real data: cycles of Jan 6 (28 days) and Feb 3 (30 days); the calendar opens on March.
  test.each([
    {
      view: 'chart',
      day: '.chart-day[aria-label^="Feb 20:"]',
      button: 'Save',
      said: 'Saved the observation of Thu Feb 20.',
      focus: /^Feb 20: /,
    },
    {
      view: 'chart',
      day: '.chart-day[aria-label^="Feb 20:"]',
      button: 'Delete',
      said: 'Deleted the observation of Thu Feb 20.',
      focus: /^Add observation for Feb 20$/,
    },
    // The first cycle then starts on Jan 7: the day is gone from the chart.
    {
      view: 'chart',
      day: '.chart-day[aria-label^="Jan 6:"]',
      button: 'Delete',
      said: 'Deleted the observation of Mon Jan 6.',
      focus: /^H2 Chart$/,
    },
    // The sample chart, edited in the page's copy: the edited day, or the heading once it is gone.
    {
      view: 'chart',
      data: 'sample',
      day: '.chart-day[data-date="2025-01-20"]',
      button: 'Save',
      said: 'Saved the observation of Mon Jan 20.',
      focus: /^Jan 20: /,
    },
    {
      view: 'chart',
      data: 'sample',
      day: '.chart-day[data-date="2025-01-20"]',
      button: 'Delete',
      said: 'Deleted the observation of Mon Jan 20.',
      focus: /^H2 Chart$/,
    },
    // A day of the oldest row, far below the first rows.
    {
      view: 'chart',
      data: 'long',
      day: '.chart-day[data-date="2023-03-13"]',
      button: 'Save',
      said: 'Saved the observation of Mon Mar 13.',
      focus: /^Mar 13: /,
    },
    // The add button's sheet, on today.
    { view: 'chart', day: '.fab', button: 'Save', said: 'Saved the observation of Mon Mar 10.', focus: /^Mar 10: / },
    {
      view: 'calendar',
      day: '.calendar-day[data-date="2025-03-03"]',
      button: 'Save',
      said: 'Saved the observation of Mon Mar 3.',
      focus: /^2025-03-03$/,
    },
    {
      view: 'calendar',
      day: '.calendar-day[data-date="2025-03-03"]',
      button: 'Delete',
      said: 'Deleted the observation of Mon Mar 3.',
      focus: /^2025-03-03$/,
    },
  ])('$view: $button of $said', async ({ view, data, day, button, said, focus }) => {
    const observations = data === 'sample' ? [] : data === 'long' ? longData : realData;
    await withApp(browser, { now: '2025-03-10T09:00:00', observations, hash: `#/${view}` }, async (page) => {
      page.on('dialog', (d) => void d.accept());
      if (data === 'long') {
        // Scroll down until the day's row is drawn.
        await expect
          .poll(async () => {
            await page.locator('.chart-table .cycle-row').last().scrollIntoViewIfNeeded();
            return page.locator(day).count();
          })
          .toBe(1);
      }
      await page.locator(day).click();
      await page.locator('.obs-sheet').getByRole('button', { name: button, exact: true }).click();
      await expect.poll(() => page.locator('#app-live-region').textContent()).toBe(said);
      await expect.poll(() => focused(page)).toMatch(focus);
      expect(await page.locator('.obs-sheet').count()).toBe(0);
    });
  });
});

describe('page title', () => {
  test("names the view with the option on; keeps the page's own title with it off", async () => {
    await withApp(browser, { now: '2025-03-10T09:00:00', hash: '#/chart' }, async (page) => {
      const fixed = 'Tessary \u2014 Creighton Model (CrMS) Fertility Charting';
      await page.getByRole('button', { name: 'Calendar' }).click();
      await page.waitForSelector('.calendar-grid');
      expect(await page.title()).toBe(fixed);
      await page.getByRole('button', { name: 'Settings' }).click();
      const option = page.getByRole('switch', { name: 'Accessibility' });
      await option.click({ force: true });
      await expect.poll(() => page.title()).toBe('Settings \u2014 Tessary');
      for (const [nav, title] of [
        ['Chart', 'Chart'],
        ['Calendar', 'Calendar'],
        ['Insights', 'Insights'],
      ] as const) {
        await page.locator(`.nav-item[data-view="${nav.toLowerCase()}"]`).click();
        await expect.poll(() => page.title()).toBe(`${title} \u2014 Tessary`);
      }
      await page.evaluate(() => {
        location.hash = '#/day/2025-03-05';
      });
      await expect.poll(() => page.title()).toBe('Day \u2014 Tessary');
      await page.evaluate(() => {
        location.hash = '#/settings';
      });
      await option.click({ force: true });
      await expect.poll(() => page.title()).toBe(fixed);
    });
  });
});

describe('accessibility check', () => {
  test.each([
    ...(['on', 'off'] as const).flatMap((option) =>
      (['light', 'dark'] as const).flatMap((theme) =>
        ([390, 1100] as const).flatMap((width) => (['sample', 'real'] as const).map((data) => [option, theme, width, data] as const)),
      ),
    ),
  ])(
    'option %s, %s theme, %ipx wide, %s data',
    async (option, theme, width, data) => {
      const storage: Record<string, string> = option === 'on' ? { accessibility: '1' } : {};
      await withApp(
        browser,
        {
          now: '2025-03-10T09:00:00',
          viewport: { width, height: 820 },
          colorScheme: theme,
          storage,
          observations: data === 'real' ? realData : [],
        },
        async (page) => {
          const unexpected: (Found & { state: string })[] = [];
          for (const state of STATES) {
            await state.open(page);
            for (const found of await axe(page)) {
              // With the option on, nothing serious or critical may be found.
              const list = option === 'off' ? KNOWN_WITH_OPTION_OFF : [];
              const known = list.some((k) => k.rule === found.rule && k.target.test(found.target) && (!k.state || k.state === state.name));
              if (!known) unexpected.push({ state: state.name, ...found });
            }
          }
          expect(unexpected).toEqual([]);
        },
      );
    },
    240_000,
  );
});
