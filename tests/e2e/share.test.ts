import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Observation } from '../../web/core/records';
import { nodeOpen } from '../../web/account/crypto-vectors';
import { exposeModule, launchBrowser, openApp, screenshot } from './harness';
import { startService, type RunningService } from './service';

// The practitioner's side: a fresh browser with no account opens the link the app made.
let browser: Browser;
let service: RunningService;
const contexts: BrowserContext[] = [];
const NOTE = 'a private note that must never leave the device';
let link: string;
let owner: Page;

type Entry = typeof import('./account-entry');
function run<A, R>(page: Page, fn: (t: Entry, arg: A) => Promise<R>, arg?: A): Promise<R> {
  return page.evaluate(
    ([source, arg]) => new Function('t', 'arg', `return (${source})(t, arg)`)((window as unknown as { t: Entry }).t, arg),
    [fn.toString(), arg] as const,
  ) as Promise<R>;
}

function history(): Observation[] {
  const out: Observation[] = [];
  const start = Date.UTC(2026, 0, 1);
  for (let i = 0; i < 70; i++) {
    const date = new Date(start + i * 86_400_000).toISOString().slice(0, 10);
    const day = i % 30;
    const o: Observation = { date, updatedAt: '2026-03-15T10:00:00.000Z' };
    if (day < 5) o.bleeding = ['H', 'M', 'M', 'L', 'VL'][day]!;
    else if (day >= 10 && day <= 15) {
      o.mucusStretch = day === 14 ? '10' : '6';
      o.mucusCharacteristics = ['C'];
      o.frequency = 'x2';
    } else o.mucusStretch = '0';
    if (day === 14) o.isPeakDay = true;
    if (day === 20) o.intercourse = true;
    if (i === 16) o.notes = NOTE;
    out.push(o);
  }
  return out;
}

async function practitioner(
  url: string,
  viewport = { width: 1100, height: 820 },
  colorScheme: 'light' | 'dark' = 'light',
): Promise<{ page: Page; api: string[]; bodies: string[] }> {
  const context = await browser.newContext({ viewport, colorScheme, timezoneId: 'America/New_York', locale: 'en-US' });
  contexts.push(context);
  const page = await context.newPage();
  const api: string[] = [];
  const bodies: string[] = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname.startsWith('/api/')) api.push(r.url());
  });
  page.on('response', async (r) => {
    try {
      bodies.push(await r.text());
    } catch {
      /* redirects have no body */
    }
  });
  await page.goto(url);
  return { page, api, bodies };
}

const message = (page: Page) => page.locator('.empty-state h2').textContent();

beforeAll(async () => {
  [browser, service] = await Promise.all([launchBrowser(), startService()]);
  const { context, page } = await openApp(browser, { origin: service.origin });
  contexts.push(context);
  owner = page;
  await exposeModule(page, 'tests/e2e/account-entry.ts', 't');
  await run(page, (t) => t.AuthClient.register('Maria', 'maria@example.org', 'a long password here'));
  await run(
    page,
    async (t, records) => {
      await t.db.observations.bulkAdd(records);
      await t.CycleService.evaluateCycles();
    },
    history(),
  );
  link = (await run(page, (t) => t.ShareService.generate())).fullUrl;
});
afterAll(async () => {
  for (const c of contexts) await c.close().catch(() => {});
  await browser?.close();
  await service?.stop();
});

describe('the shared chart as the practitioner meets it', () => {
  test('the link draws the chart; no note text anywhere; intercourse marks show', async () => {
    expect(link).toMatch(new RegExp(`^${service.origin}/shared/[A-Za-z0-9_-]+#[A-Za-z0-9+/]{43}=$`));
    const { page, bodies } = await practitioner(link);
    await page.locator('.chart-table').waitFor();
    expect(await page.locator('.header h1').textContent()).toBe("Maria's Chart");
    expect(await page.locator('.cycle-row').count()).toBe(3);
    expect(await page.locator('.cycle-label-num').allTextContents()).toEqual(['#3', '#2', '#1']);
    expect(await page.locator('.has-intercourse').count()).toBeGreaterThan(0);
    expect(await page.locator('.chart-peak-col').count()).toBeGreaterThan(0);
    expect(await page.content()).not.toContain(NOTE);
    for (const body of bodies) expect(body).not.toContain(NOTE);

    // The stored share copy, opened with the link's key, holds no notes at all.
    const token = link.split('#')[0]!.split('/').pop()!;
    const view = await (await fetch(`${service.origin}/api/share/view/${token}`)).json();
    const snapshot = JSON.parse(nodeOpen(view.shareData, link.split('#')[1]!));
    expect(snapshot.observations).toHaveLength(70);
    expect(snapshot.observations.some((o: Observation) => 'notes' in o)).toBe(false);
    for (const file of readdirSync(service.dir)) {
      if (file.startsWith('tessary.db')) expect(readFileSync(join(service.dir, file)).includes(NOTE)).toBe(false);
    }

    // A day's details: read-only, without notes.
    await page.locator('.chart-peak-col .stamp').first().click();
    const details = page.locator('.modal-overlay[role="dialog"]');
    await details.waitFor();
    expect(await details.locator('dt').allTextContents()).toContain('Peak day');
    expect(await details.textContent()).toContain('Read-only — shared chart');
    await page.keyboard.press('Escape');
    await expect.poll(() => details.count()).toBe(0);

    // The stamp by name, and why it has it, from the share copy's cycles.
    for (const [stamp, name, why] of [
      ['.chart-peak-col .stamp', 'White stamp with baby, Peak Day', 'Peak Day: the last day of peak-type mucus (10C), as marked.'],
      ['.stamp-greenBaby2', 'Green stamp with baby, 2nd day after Peak', '2nd day after the Peak Day of Feb 14; no mucus (0).'],
    ] as const) {
      await page.locator(stamp).first().click();
      await details.waitFor();
      expect(await details.locator('.obs-detail-stamp').textContent()).toBe(name);
      expect(await details.locator('section.stamp-why h3').textContent()).toBe('Why this stamp?');
      expect(await details.locator('section.stamp-why p').textContent()).toBe(why);
      if (stamp === '.stamp-greenBaby2') {
        await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
        await screenshot(page, 'shared-day-details');
      }
      await page.keyboard.press('Escape');
      await expect.poll(() => details.count()).toBe(0);
    }
  });

  test('the follow-up figures from the share copy: per cycle, mean and range, the post-peak plot', async () => {
    const { page } = await practitioner(link);
    const card = page.locator('section.follow-up');
    await card.waitFor();
    expect(await card.locator('h2').textContent()).toBe('Follow-up figures');
    const rows = await card
      .locator('.follow-up-cycles tbody tr')
      .evaluateAll((trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent ?? '')));
    // The seeded history: two 30-day cycles with the Peak Day on day 15 and mucus on days 11-16, then ten days of the running one.
    expect(rows).toEqual([
      ['3', 'Mar 2, 2026', 'open', '—', '—', '0'],
      ['2', 'Jan 31, 2026', '30', '15', '15', '6'],
      ['1', 'Jan 1, 2026', '30', '15', '15', '6'],
    ]);
    expect(await card.locator('.follow-up-summary tbody tr').first().textContent()).toBe(
      'Last 6 (2 finished)30.0 (30–30)15.0 (15–15)15.0 (15–15)6.0 (6–6)',
    );
    expect(await card.locator('svg[role="img"]').getAttribute('aria-label')).toBe(
      'Post-peak phase length in days per cycle, oldest first: cycle 1: 15, cycle 2: 15',
    );
  });

  test.each([
    ['no fragment', 'Incomplete Link', (l: string) => l.split('#')[0]!, false],
    ['an empty fragment', 'Incomplete Link', (l: string) => `${l.split('#')[0]}#`, false],
    ['a path ending in "/"', 'Invalid Link', () => `${service.origin}/shared/`, false],
    ['another key', 'Link No Longer Valid', (l: string) => `${l.split('#')[0]}#${Buffer.alloc(32, 1).toString('base64')}`, true],
    ['a key that is not base64', 'Link No Longer Valid', (l: string) => `${l.split('#')[0]}#not-a-key!`, true],
    ['an unknown token', 'Not Available', (l: string) => `${service.origin}/shared/${'A'.repeat(43)}#${l.split('#')[1]}`, true],
  ])('%s: "%s"', async (_name, heading, make, asks) => {
    const { page, api } = await practitioner(make(link));
    await expect.poll(() => message(page)).toBe(heading);
    expect(api.length > 0).toBe(asks);
  });

  test('screenshots light and dark at 1100 and 390 px', async () => {
    for (const [width, scheme] of [
      [1100, 'light'],
      [1100, 'dark'],
      [390, 'light'],
      [390, 'dark'],
    ] as const) {
      const { page } = await practitioner(link, { width, height: 820 }, scheme);
      await page.locator('.chart-table').waitFor();
      await screenshot(page, `shared-${width}-${scheme}`);
      const card = page.locator('section.follow-up');
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      expect(overflow).toBeLessThanOrEqual(0);
      await page.setViewportSize({ width, height: 2400 });
      await card.screenshot({ path: join(import.meta.dirname, 'screenshots', `shared-follow-up-${width}-${scheme}.png`) });
    }
  });

  test('a revoked link shows "Not Available"; the key is gone from the device', async () => {
    await run(owner, (t) => t.ShareService.revoke());
    expect(await owner.evaluate(() => localStorage.getItem('shareKey'))).toBeNull();
    const { page } = await practitioner(link);
    await expect.poll(() => message(page)).toBe('Not Available');
    expect(await page.locator('.empty-state p').textContent()).not.toBe('');
  });
});
