import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { exposeModule, launchBrowser, openApp, screenshot, storedRecords } from './harness';
import { addDays } from '../../web/core/dates';
import { cycleCountOf, cycleDays, generateHistory } from './history';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const NOW = '2025-02-05T09:00:00';

/** Kinds of the cells of a row: the stamp's style class, "placeholder", "chart-empty" or "". */
async function rowCells(page: Page, label: string): Promise<string[]> {
  return page.evaluate((label) => {
    const row = [...document.querySelectorAll('.cycle-row')].find((r) => r.querySelector('.cycle-label-num')?.textContent === label);
    if (!row) throw new Error(`no row ${label}`);
    // A run of shaded or empty days is one cell spanning its columns.
    return [...row.querySelectorAll('td')].flatMap((td) => {
      let kind: string;
      if (td.classList.contains('chart-empty')) kind = 'chart-empty';
      else if (td.querySelector('.stamp-placeholder')) kind = 'placeholder';
      else {
        const stamp = td.querySelector('.stamp');
        kind = stamp ? ([...stamp.classList].find((c) => c.startsWith('stamp-')) ?? '?') : '';
      }
      return Array<string>(td.colSpan).fill(kind);
    });
  }, label);
}

describe('chart of a recorded cycle', () => {
  test('a whole cycle gets its stamps, Peak Day column and counts', async () => {
    // Cycle 1: H M L, dry days 4-10, mucus 11-13, marked Peak Day 14, dry to day 28; next cycle starts day 29.
    const cycle = cycleDays('2025-01-01', 28);
    const { context, page } = await openApp(browser, {
      now: NOW,
      observations: [...cycle, { date: '2025-01-29', bleeding: 'H', isPeakDay: false, intercourse: false }],
    });
    await page.waitForSelector('.chart-table');
    const labels = await page.locator('.cycle-label').allInnerTexts();
    expect(labels.map((l) => l.replace(/\s+/g, ' '))).toEqual(['#2 Jan 29', '#1 Jan 1 28d']);

    const first = await rowCells(page, '#1');
    expect(first).toHaveLength(35);
    expect(first.slice(0, 28)).toEqual([
      'stamp-red',
      'stamp-red',
      'stamp-red',
      ...Array(7).fill('stamp-green'),
      'stamp-whiteBaby',
      'stamp-whiteBaby',
      'stamp-whiteBaby',
      'stamp-whiteBabyP',
      'stamp-greenBaby1',
      'stamp-greenBaby2',
      'stamp-greenBaby3',
      ...Array(11).fill('stamp-green'),
    ]);
    expect(first.slice(28)).toEqual(Array(7).fill('chart-empty'));

    // Open cycle begun Jan 29, today Feb 5 (day 8): placeholders up to today, then empty.
    const second = await rowCells(page, '#2');
    expect(second.slice(0, 9)).toEqual(['stamp-red', ...Array(7).fill('placeholder'), '']);

    const peak = await page.locator('td.chart-peak-col').allInnerTexts();
    expect(peak.map((t) => t.replace(/\s+/g, ' ').trim())).toEqual(['Jan 14 P 10KL AD']);
    expect(await page.locator('.chart-header th').count()).toBe(36);
    await context.close();
  });

  test('a cycle entered day by day in the entry sheet: detected Peak Day and counts', async () => {
    const { context, page } = await openApp(browser, { now: '2025-01-15T09:00:00', storage: { sampleDismissed: 'true' } });
    const sheet = page.locator('.modal-overlay[role="dialog"]');
    // Day 8 is the last peak-type day, confirmed by day 9; nothing is marked as Peak Day.
    const days: [string, string[]][] = [
      ['2025-01-01', ['H - Heavy']],
      ['2025-01-02', ['M - Moderate']],
      ['2025-01-03', ['L - Light']],
      ['2025-01-04', ['0 - Dry']],
      ['2025-01-05', ['0 - Dry']],
      ['2025-01-06', ['6 - Sticky', 'C - Cloudy']],
      ['2025-01-07', ['10 - Stretchy', 'K - Clear']],
      ['2025-01-08', ['10 - Stretchy', 'K - Clear', 'L - Lubricative']],
      ['2025-01-09', ['6 - Sticky', 'C - Cloudy']],
      ['2025-01-10', ['0 - Dry']],
      ['2025-01-11', ['0 - Dry']],
      ['2025-01-12', ['0 - Dry']],
    ];
    for (const [date, choices] of days) {
      await page.locator('.fab').click();
      await sheet.locator('input[aria-label="Observation date"]').fill(date);
      for (const label of choices) await sheet.locator('.toggle-btn', { hasText: label }).first().click();
      await sheet.getByRole('button', { name: 'Save' }).click();
      await expect.poll(() => sheet.count()).toBe(0);
    }
    await expect
      .poll(async () => (await rowCells(page, '#1')).slice(0, 12))
      .toEqual([
        'stamp-red',
        'stamp-red',
        'stamp-red',
        'stamp-green',
        'stamp-green',
        'stamp-whiteBaby',
        'stamp-whiteBaby',
        'stamp-whiteBaby',
        'stamp-whiteBaby1',
        'stamp-greenBaby2',
        'stamp-greenBaby3',
        'stamp-green',
      ]);
    // Only a marked Peak Day tints its column.
    expect(await page.locator('td.chart-peak-col').count()).toBe(0);
    const [cycle] = await storedRecords<{ startDate: string; peakDay?: string }>(page, 'cycles');
    expect(cycle).toMatchObject({ startDate: '2025-01-01', peakDay: '2025-01-08' });
    await context.close();
  });

  test('tapping a day opens the entry sheet; a save redraws the chart', async () => {
    const { context, page } = await openApp(browser, { now: NOW, observations: cycleDays('2025-01-20', 3) });
    await page.waitForSelector('.chart-table');
    await page.locator('.cycle-row td').nth(1).locator('.stamp').click();
    await expect.poll(() => page.locator('.modal-overlay h2').innerText()).toBe('Edit Observation');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.locator('.modal-overlay').count()).toBe(0);

    // Day 5 (Jan 24) is a placeholder: create mode on that date.
    await page.locator('.cycle-row td').nth(4).locator('.stamp-placeholder').click();
    await expect.poll(() => page.locator('.modal-overlay h2').innerText()).toBe('New Observation');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => rowCells(page, '#1').then((r) => r[4])).toBe('stamp-green');
    await context.close();
  });
});

describe('sample chart', () => {
  test('a new user sees the sample; "Dismiss Sample" leaves the empty state', async () => {
    const { context, page } = await openApp(browser, { now: NOW });
    await page.waitForSelector('.sample-banner');
    expect(await page.locator('.cycle-label-num').allInnerTexts()).toEqual(['#2', '#1']);
    await page.getByRole('button', { name: 'Dismiss Sample' }).click();
    await page.waitForSelector('.empty-state');
    expect(await page.locator('.empty-state h2').innerText()).toBe('No Observations Yet');
    await page.reload();
    await page.waitForSelector('.empty-state');
    expect(await page.locator('.chart-table').count()).toBe(0);
    await context.close();
  });

  test('"Show my chart" leaves the forced sample for the user\'s chart', async () => {
    const { context, page } = await openApp(browser, {
      now: NOW,
      observations: cycleDays('2025-01-20', 3),
      storage: { forceSampleChart: 'true' },
    });
    await page.waitForSelector('.sample-banner');
    await page.getByRole('button', { name: 'Show my chart' }).click();
    await expect.poll(() => page.locator('.cycle-label-num').allInnerTexts()).toEqual(['#1']);
    expect(await page.evaluate(() => localStorage.getItem('forceSampleChart'))).toBeNull();
    await context.close();
  });

  test("editing a sample day changes only the page's copy", async () => {
    const { context, page } = await openApp(browser, { now: NOW });
    await page.waitForSelector('.sample-banner');
    // Row #1 (second row), day 6: a dry green day; mark it as Peak Day.
    await page.locator('.cycle-row').nth(1).locator('td').nth(5).locator('.stamp').click();
    await expect.poll(() => page.locator('.modal-overlay h2').innerText()).toBe('Edit Observation');
    await page.locator('.modal-overlay').getByText('Peak Day', { exact: false }).first().click();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => rowCells(page, '#1').then((r) => r[5])).toBe('stamp-whiteBabyP');
    expect(await storedRecords(page, 'observations')).toEqual([]);
    await page.reload();
    await page.waitForSelector('.sample-banner');
    expect((await rowCells(page, '#1'))[5]).toBe('stamp-green');
    await context.close();
  });
});

test('zoom level is kept across a reload', async () => {
  const { context, page } = await openApp(browser, { now: NOW, observations: cycleDays('2025-01-01', 28) });
  await page.waitForSelector('.chart-table');
  const state = () =>
    page.evaluate(() => ({
      zoom: document.querySelector('.chart-container')?.getAttribute('data-zoom') ?? 'normal',
      circle: getComputedStyle(document.querySelector('.cycle-row .stamp-circle')!).width,
      code: getComputedStyle(document.querySelector('.cycle-row .stamp-code')!).display,
      active: document.querySelector('.chart-zoom-btn.active')?.textContent,
    }));
  expect(await state()).toEqual({ zoom: 'normal', circle: '36px', code: 'block', active: 'Normal' });

  await page.getByRole('radio', { name: 'Trend view — dense overview' }).click();
  await expect.poll(state).toEqual({ zoom: 'trend', circle: '14px', code: 'none', active: 'Trend' });
  await page.reload();
  await page.waitForSelector('.chart-table');
  expect(await state()).toEqual({ zoom: 'trend', circle: '14px', code: 'none', active: 'Trend' });

  // Arrow keys move through the levels; the focus stays on the switch.
  await page.keyboard.press('Tab');
  await page.getByRole('radio', { name: 'Trend view — dense overview' }).focus();
  await page.keyboard.press('ArrowLeft');
  await expect.poll(state).toEqual({ zoom: 'compact', circle: '26px', code: 'block', active: 'Compact' });
  expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Compact');
  expect(await page.evaluate(() => localStorage.getItem('chartZoom'))).toBe('compact');
  await context.close();
});

test("the newest cycle's latest day is scrolled into view", async () => {
  // A 60-day open cycle widens the table past a narrow window.
  const obs = cycleDays('2024-12-01', 60).map((o, i) => (i > 30 ? { ...o, bleeding: undefined, mucusStretch: '0', isPeakDay: false } : o));
  const { context, page } = await openApp(browser, {
    now: '2025-01-29T09:00:00',
    observations: obs,
    viewport: { width: 390, height: 844 },
  });
  await page.waitForSelector('.chart-table');
  await expect.poll(() => page.evaluate(() => document.querySelector('.chart-container')!.scrollLeft)).toBeGreaterThan(1000);
  const visible = await page.evaluate(() => {
    const panel = document.querySelector('.chart-container')!.getBoundingClientRect();
    const cells = document.querySelectorAll('.cycle-row td');
    const last = cells[59]!.getBoundingClientRect();
    return last.right <= panel.right && last.left >= panel.left;
  });
  expect(visible).toBe(true);
  await context.close();
});

/**
 * Whether each of the cells lies wholly in the chart panel's visible box,
 * right of the pinned cycle labels, and in the window: today's cell, or the
 * newest row's Peak with its three count days.
 */
function cellsInView(page: Page, which: 'today' | 'peak'): Promise<boolean[]> {
  return page.evaluate((which) => {
    const panel = document.querySelector('.chart-container')!;
    const box = panel.getBoundingClientRect();
    const labels = panel.querySelector('.cycle-row > th')!.getBoundingClientRect();
    const first = panel.querySelector(which === 'today' ? '.cycle-row td.is-today' : '.cycle-row td.chart-peak-col');
    if (!first) throw new Error(`no ${which} cell`);
    const cells = [first];
    if (which === 'peak') for (let i = 0; i < 3; i++) cells.push(cells[cells.length - 1]!.nextElementSibling!);
    return cells.map((cell) => {
      const r = cell.getBoundingClientRect();
      return r.left >= labels.right && r.right <= box.right && r.top >= 0 && r.bottom <= window.innerHeight;
    });
  }, which);
}

const WIDTHS = [
  { width: 1280, height: 800 },
  { width: 390, height: 844 },
];

describe('today', () => {
  test.each([
    [
      'a placeholder',
      [...cycleDays('2025-01-01', 28), { date: '2025-01-29', bleeding: 'H', isPeakDay: false, intercourse: false }],
      /^Add observation for Feb 5$/,
    ],
    ['a recorded day', [...cycleDays('2025-01-01', 28), ...cycleDays('2025-01-29', 8)], /^Feb 5: /],
  ])("today's cell (%s), its date and its column number are marked", async (_, observations, label) => {
    const { context, page } = await openApp(browser, { now: NOW, observations });
    await page.waitForSelector('.chart-table');
    expect(await page.locator('.cycle-row td.is-today').count()).toBe(1);
    const current = page.locator('.chart-table [aria-current="date"]');
    expect(await current.count()).toBe(1);
    expect(await current.getAttribute('aria-label')).toMatch(label);
    expect(await page.locator('.cycle-row td.is-today .stamp-day').innerText()).toBe('Feb 5');
    // Feb 5 is day 8 of the cycle begun Jan 29.
    expect(await page.locator('.chart-header th.is-today').allInnerTexts()).toEqual(['8']);
    // Its date stands out from the other days' dates.
    const colours = await page.$$eval('.cycle-row td .stamp-day', (els) => {
      const colour = (el: Element) => getComputedStyle(el).color;
      const today = els.find((el) => el.closest('.is-today'))!;
      return { today: colour(today), others: [...new Set(els.filter((el) => el !== today).map(colour))] };
    });
    expect(colours.others).not.toContain(colours.today);
    await context.close();
  });

  test.each(WIDTHS)('the chart opens with today in view, past the latest recorded day ($width px)', async (viewport) => {
    // Days 1-10 recorded of a cycle begun Dec 1; today is day 60.
    const { context, page } = await openApp(browser, { now: '2025-01-29T09:00:00', viewport, observations: cycleDays('2024-12-01', 10) });
    await page.waitForSelector('.chart-table');
    await expect.poll(() => cellsInView(page, 'today')).toEqual([true]);
    await screenshot(page, `chart-today-${viewport.width}`);
    await context.close();
  });

  test.each(WIDTHS)('the sample opens with the Peak and its count in view, nothing marked as today ($width px)', async (viewport) => {
    // Feb 5 falls in the sample's second cycle: the sample is not her chart, so it is not marked.
    const { context, page } = await openApp(browser, { now: NOW, viewport });
    await page.waitForSelector('.sample-banner');
    await page.evaluate(() => document.fonts.ready);
    await expect.poll(() => cellsInView(page, 'peak')).toEqual([true, true, true, true]);
    expect(await page.locator('.chart-table .is-today, .chart-table [aria-current]').count()).toBe(0);
    await screenshot(page, `chart-sample-opening-${viewport.width}`);
    await context.close();
  });
});

describe('keyboard', () => {
  test('the table is one tab stop; arrow keys move between days, Enter and Space open them', async () => {
    const { context, page } = await openApp(browser, {
      now: NOW,
      observations: [...cycleDays('2025-01-01', 28), { date: '2025-01-29', bleeding: 'H', isPeakDay: false, intercourse: false }],
    });
    await page.waitForSelector('.chart-table');
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);
    expect(await page.locator('.chart-table [tabindex]').count()).toBe(1);

    // From the zoom switch, Tab reaches the newest row's latest recorded day.
    await page.getByRole('radio', { name: 'Normal zoom' }).focus();
    await page.keyboard.press('Tab');
    expect(await focused()).toMatch(/^Jan 29: /);
    const steps: [string, RegExp][] = [
      ['ArrowRight', /^Add observation for Jan 30$/],
      ['End', /^Add observation for Feb 5$/],
      ['Home', /^Jan 29: /],
      ['ArrowDown', /^Jan 1: /],
      ['ArrowRight', /^Jan 2: /],
      ['ArrowRight', /^Jan 3: /],
      ['ArrowUp', /^Add observation for Jan 31$/],
      ['ArrowUp', /^Add observation for Jan 31$/],
      ['Control+End', /^Jan 28: /],
      ['Control+Home', /^Jan 29: /],
    ];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      expect([key, await focused()]).toEqual([key, expect.stringMatching(expected)]);
    }
    expect(await page.locator('.chart-table [tabindex]').count()).toBe(1);

    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('.modal-overlay h2').innerText()).toBe('New Observation');
    expect(await page.locator('.modal-overlay input[aria-label="Observation date"]').inputValue()).toBe('2025-01-31');
    // After the save redraws the chart, the new day has the focus.
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await expect.poll(() => page.locator('.modal-overlay').count()).toBe(0);
    await expect.poll(focused).toMatch(/^Jan 31: /);

    await page.keyboard.press('Home');
    await page.keyboard.press(' ');
    await expect.poll(() => page.locator('.modal-overlay h2').innerText()).toBe('Edit Observation');
    expect(await page.locator('.modal-overlay .obs-form-date').innerText()).toMatch(/Jan(uary)? 29/);
    await context.close();
  });
});

test('an open cycle recorded on days 1 and 760: day 760 is drawn and scrolled to', async () => {
  const start = addDays('2025-02-05', -764);
  const { context, page } = await openApp(browser, {
    now: NOW,
    observations: [
      { date: start, bleeding: 'H', isPeakDay: false, intercourse: false },
      { date: addDays(start, 759), mucusStretch: '0', frequency: 'x1', isPeakDay: false, intercourse: false },
    ],
  });
  await page.waitForSelector('.chart-table');
  const cells = await rowCells(page, '#1');
  expect(cells).toHaveLength(765);
  expect(cells.slice(758)).toEqual(['placeholder', 'stamp-green', ...Array(5).fill('placeholder')]);
  const shown = () =>
    page.evaluate(() => {
      const panel = document.querySelector('.chart-container')!.getBoundingClientRect();
      const stamps = document.querySelectorAll('.cycle-row .chart-stamp');
      const last = stamps[stamps.length - 1]!.getBoundingClientRect();
      return last.right <= panel.right && last.left >= panel.left;
    });
  await expect.poll(shown).toBe(true);
  await context.close();
});

test('a long history draws far rows when they come near, and every row before printing', async () => {
  const history = generateHistory(4, '2025-02-04');
  const { context, page } = await openApp(browser, { now: NOW, observations: history });
  await page.waitForSelector('.chart-table');
  await expect.poll(() => page.locator('.cycle-row').count()).toBe(cycleCountOf(history));
  const waiting = () => page.locator('.chart-pending').count();
  expect(await waiting()).toBeGreaterThan(20);

  // Scrolling down draws the rows that come near and lets the far ones go.
  const bandAt = (index: number) => page.locator('.cycle-row').nth(index).locator('.chart-pending').count();
  await expect.poll(() => bandAt(12)).toBe(0);
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await expect.poll(() => bandAt(-1)).toBe(0);
  await expect.poll(() => bandAt(12)).toBe(1);

  // Keyboard: Control+End reaches the oldest row's last day.
  await page.locator('.chart-table [tabindex="0"]').focus();
  await page.keyboard.press('Control+End');
  expect(await page.evaluate(() => document.activeElement?.closest('.cycle-row')?.querySelector('.cycle-label-num')?.textContent)).toBe(
    '#1',
  );

  // A copy drawn off screen (as for the chart picture) can ask for every row.
  await exposeModule(page, 'web/views/chart/chart.ts', 'chartView');
  const offScreen = (allRows: boolean) =>
    page.evaluate(async (allRows) => {
      const box = document.createElement('div');
      box.style.cssText = 'position: absolute; left: -20000px; width: 1100px';
      document.body.append(box);
      await (window as unknown as { chartView: typeof import('../../web/views/chart/chart') }).chartView.renderChartView(box, { allRows });
      const counts = [box.querySelectorAll('.chart-pending').length, box.querySelectorAll('.chart-stamp').length];
      box.remove();
      return counts;
    }, allRows);
  expect(await offScreen(true)).toEqual([0, history.length]);
  expect((await offScreen(false))[0]).toBeGreaterThan(20);

  await page.emulateMedia({ media: 'print' });
  await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
  expect(await waiting()).toBe(0);
  expect(await page.locator('#main-content .chart-stamp').count()).toBe(history.length);
  await context.close();
});

test('the yellow-stamp explanation and the sheet draw their arrows without a system font', async () => {
  const { context, page } = await openApp(browser, { now: NOW, observations: cycleDays('2025-01-20', 3) });
  await page.waitForSelector('.chart-table');
  await page.locator('button.legend-item').click();
  await page.evaluate(() => document.fonts.ready);
  const cdp = await context.newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: '.bip-popup li' });
  expect(nodeIds).toHaveLength(2);
  for (const nodeId of nodeIds) {
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    expect([...new Set(fonts.map((f) => f.familyName))]).toEqual(['Be Vietnam Pro']);
  }
  expect(await page.locator('.bip-popup li svg.arrow-icon').count()).toBe(3);

  await page.locator('.cycle-row td').nth(1).locator('.stamp').click();
  const navs = page.locator('.modal-overlay .obs-form-nav');
  await expect.poll(() => navs.count()).toBe(2);
  expect(await navs.evaluateAll((els) => els.map((el) => [el.textContent, el.querySelectorAll('svg.arrow-icon').length]))).toEqual([
    ['', 1],
    ['', 1],
  ]);
  await context.close();
});

test('printing scales a wide chart to fit a landscape page', async () => {
  const { context, page } = await openApp(browser, { now: NOW, observations: generateHistory(1, '2025-02-04') });
  await page.waitForSelector('.chart-table');
  const printedWidth = () =>
    page.evaluate(() => {
      const table = document.querySelector<HTMLElement>('.chart-table')!;
      return table.getBoundingClientRect().width;
    });
  expect(await printedWidth()).toBeGreaterThan(1500);
  await page.emulateMedia({ media: 'print' });
  await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
  expect(await printedWidth()).toBeLessThanOrEqual(960);
  const pdf = await page.pdf({ landscape: true, preferCSSPageSize: true });
  expect(pdf.byteLength).toBeGreaterThan(10_000);
  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
  await page.emulateMedia({ media: 'screen' });
  expect(await printedWidth()).toBeGreaterThan(1500);
  await context.close();
});

describe('screenshots', () => {
  const history = generateHistory(4, '2025-02-04');
  for (const colorScheme of ['light', 'dark'] as const) {
    for (const width of [1100, 390]) {
      test(`chart ${colorScheme} ${width}`, async () => {
        const viewport = { width, height: width > 500 ? 820 : 844 };
        const sample = await openApp(browser, { now: NOW, colorScheme, viewport });
        await sample.page.waitForSelector('.chart-table');
        await sample.page.evaluate(() => document.fonts.ready);
        await screenshot(sample.page, `chart-sample-${colorScheme}-${width}`);
        await sample.context.close();

        const real = await openApp(browser, { now: NOW, colorScheme, viewport, observations: history });
        await real.page.waitForSelector('.chart-table', { timeout: 30_000 });
        await real.page.evaluate(() => document.fonts.ready);
        await real.page.locator('button.legend-item').click();
        await real.page.waitForTimeout(100);
        await screenshot(real.page, `chart-history-${colorScheme}-${width}`);
        if (width === 1100 && colorScheme === 'light') {
          for (const zoom of ['Compact', 'Trend']) {
            await real.page.getByRole('radio', { name: new RegExp(`^${zoom}`) }).click();
            await real.page.waitForSelector(`.chart-container[data-zoom="${zoom.toLowerCase()}"]`);
            await screenshot(real.page, `chart-history-${zoom.toLowerCase()}`);
          }
        }
        if (width === 1100) {
          await real.page.emulateMedia({ media: 'print' });
          await real.page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
          await screenshot(real.page, `chart-print-${colorScheme}`);
        }
        await real.context.close();
      });
    }
  }
});
