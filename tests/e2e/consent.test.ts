import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, BrowserContext, Page, Request } from 'playwright-core';
import { baseUrl, launchBrowser, openApp, screenshot, type AppOptions } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const ANALYTICS = /googletagmanager\.com|google-analytics\.com/;

interface Session {
  context: BrowserContext;
  page: Page;
  /** Every request the page made to the analytics services (all of them answered here, none leaves the machine). */
  analytics: string[];
  dialogs: string[];
  errors: string[];
}

async function watch(context: BrowserContext, page: Page): Promise<Session> {
  const session: Session = { context, page, analytics: [], dialogs: [], errors: [] };
  page.on('pageerror', (e) => session.errors.push(e.message));
  page.on('dialog', (d) => {
    session.dialogs.push(d.message());
    void d.accept();
  });
  return session;
}

/** Installed before the app loads so that even its first requests are seen. */
async function guard(context: BrowserContext, analytics: string[]): Promise<void> {
  context.on('request', (r: Request) => {
    if (ANALYTICS.test(r.url())) analytics.push(r.url());
  });
  await context.route((url) => !url.href.startsWith(baseUrl()) && !url.protocol.startsWith('data') && !url.protocol.startsWith('blob'), (route) =>
    ANALYTICS.test(route.request().url())
      ? route.fulfill({ contentType: 'text/javascript', body: '/* analytics stand-in */' })
      : route.abort(),
  );
}

async function openGuarded(options: AppOptions = {}): Promise<Session> {
  const context = await browser.newContext({ viewport: options.viewport ?? { width: 1100, height: 820 } });
  const analytics: string[] = [];
  await guard(context, analytics);
  const page = await context.newPage();
  const session = await watch(context, page);
  session.analytics = analytics;
  const storage = { ...(options.storage ?? {}) };
  if (options.disclaimerDismissed !== false) storage.disclaimerDismissed ??= '1';
  await page.route(`${baseUrl()}/__seed`, (r) => r.fulfill({ contentType: 'text/html', body: '<!doctype html><title>seed</title>' }));
  await page.goto(`${baseUrl()}/__seed`);
  await page.evaluate((s) => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); }, storage);
  await page.goto(`${baseUrl()}/${options.hash ?? ''}`);
  await page.waitForSelector('#main-content', { state: 'attached' });
  return session;
}

const gaScripts = (page: Page) => page.$$eval('script#ga-script', (s) => s.map((e) => (e as HTMLScriptElement).src));
const consent = (page: Page) => page.evaluate(() => localStorage.getItem('cookieConsent'));
const settle = (page: Page) => page.waitForTimeout(300);

describe('analytics consent', () => {
  test('first start: the disclaimer, then the banner; nothing reaches the analytics service before "Accept"', async () => {
    const s = await openGuarded({ disclaimerDismissed: false });
    try {
      await s.page.waitForSelector('#disclaimer-modal');
      expect(await s.page.$('.cookie-banner')).toBeNull();
      await s.page.click('#dismiss-disclaimer');
      await s.page.waitForSelector('.cookie-banner');
      const banner = await s.page.$eval('.cookie-banner', (b) => ({
        text: b.querySelector('p')!.textContent,
        link: b.querySelector('a')!.getAttribute('href'),
        buttons: [...b.querySelectorAll('.cookie-banner-actions button')].map((x) => [x.id, x.className, x.textContent]),
        parent: b.parentElement!.tagName,
      }));
      expect(banner).toEqual({
        text: 'This site uses cookies for anonymous analytics (Google Analytics) to help improve the app. No health data is shared. See our Cookie Policy for details.',
        link: '#/cookies',
        buttons: [['cookie-decline', 'btn btn-secondary', 'Decline'], ['cookie-accept', 'btn btn-primary', 'Accept']],
        parent: 'BODY',
      });
      // The banner stays across route changes until answered.
      for (const hash of ['#/calendar', '#/cookies', '#/guide']) {
        await s.page.evaluate((h) => { location.hash = h; }, hash);
        await settle(s.page);
        expect(await s.page.$$('.cookie-banner')).toHaveLength(1);
      }
      expect(s.analytics).toEqual([]);
      expect(await gaScripts(s.page)).toEqual([]);
      await screenshot(s.page, 'consent-banner');

      await s.page.click('#cookie-accept');
      await s.page.waitForSelector('script#ga-script', { state: 'attached' });
      expect(await s.page.$('.cookie-banner')).toBeNull();
      expect(await consent(s.page)).toBe('accepted');
      await expect.poll(() => s.analytics.length).toBe(1);
      expect(new URL(s.analytics[0]!).searchParams.get('id')).toMatch(/^G-[A-Z0-9]+$/);
      const layer = await s.page.evaluate(() => (window as unknown as { dataLayer: ArrayLike<unknown>[] }).dataLayer.map((a) => Array.from(a)));
      expect(layer.map((cmd) => cmd[0])).toEqual(['js', 'config']);
      expect(layer[1]![1]).toBe(new URL(s.analytics[0]!).searchParams.get('id'));
      expect(s.errors).toEqual([]);
    } finally {
      await s.context.close();
    }
  });

  test('"Decline" stores the answer, adds no script, and the banner does not come back', async () => {
    const s = await openGuarded();
    try {
      await s.page.click('#cookie-decline');
      expect(await s.page.$('.cookie-banner')).toBeNull();
      expect(await consent(s.page)).toBe('declined');
      await s.page.reload();
      await s.page.waitForSelector('#main-content');
      await settle(s.page);
      expect(await s.page.$('.cookie-banner')).toBeNull();
      expect(await gaScripts(s.page)).toEqual([]);
      expect(s.analytics).toEqual([]);
      expect(s.errors).toEqual([]);
    } finally {
      await s.context.close();
    }
  });

  test('accepting twice (banner, then the cookie policy) adds the script once; a stored "accepted" loads it at start', async () => {
    const s = await openGuarded();
    try {
      await s.page.click('#cookie-accept');
      await s.page.evaluate(() => { location.hash = '#/cookies'; });
      await s.page.click('#cookie-policy-accept');
      await expect.poll(() => s.dialogs).toEqual(['Analytics cookies accepted.']);
      expect(await gaScripts(s.page)).toHaveLength(1);
      expect(await s.page.evaluate(() => (window as unknown as { dataLayer: unknown[] }).dataLayer.length)).toBe(2);
      await settle(s.page);
      expect(s.analytics).toHaveLength(1);

      await s.page.reload();
      await s.page.waitForSelector('script#ga-script', { state: 'attached' });
      expect(await s.page.$('.cookie-banner')).toBeNull();
      expect(await gaScripts(s.page)).toHaveLength(1);
    } finally {
      await s.context.close();
    }
  });

  test('declining on the cookie policy after accepting removes the _ga/_gid cookies and loads nothing at the next start', async () => {
    const s = await openGuarded({ storage: { cookieConsent: 'accepted' }, hash: '#/cookies' });
    try {
      await s.page.waitForSelector('script#ga-script', { state: 'attached' });
      const host = new URL(baseUrl()).hostname;
      await s.context.addCookies(
        ['_ga', '_ga_ABC123', '_gid', 'keep'].map((name) => ({ name, value: 'v', domain: host, path: '/' })),
      );
      await s.page.evaluate(() => { document.cookie = '_gid_host_only=v; path=/'; });
      await s.page.click('#cookie-policy-decline');
      await expect.poll(() => s.dialogs).toEqual(['Analytics cookies declined and removed.']);
      expect(await consent(s.page)).toBe('declined');
      const names = (await s.context.cookies()).map((c) => c.name).sort();
      expect(names).toEqual(['keep']);
      expect(await s.page.evaluate(() => document.cookie)).toBe('keep=v');

      const before = s.analytics.length;
      await s.page.reload();
      await s.page.waitForSelector('#main-content');
      await settle(s.page);
      expect(await gaScripts(s.page)).toEqual([]);
      expect(s.analytics).toHaveLength(before);
      expect(await s.page.$('.cookie-banner')).toBeNull();
    } finally {
      await s.context.close();
    }
  });

  test('the banner sits above the navigation, centred and at most 480px wide', async () => {
    for (const width of [1100, 390]) {
      const s = await openGuarded({ viewport: { width, height: 820 } });
      try {
        await s.page.waitForSelector('.cookie-banner');
        const box = (await (await s.page.$('.cookie-banner'))!.boundingBox())!;
        const navHeight = await s.page.evaluate(() => parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--nav-height')));
        expect(Math.round(820 - (box.y + box.height))).toBe(navHeight + 16);
        expect(box.width).toBeLessThanOrEqual(480);
        expect(Math.round(box.x)).toBe(Math.round(width - box.x - box.width));
        expect(box.x).toBeGreaterThanOrEqual(12);
        await screenshot(s.page, `consent-banner-${width}`);
      } finally {
        await s.context.close();
      }
    }
  });
});

describe('information views', () => {
  test.each(['#/privacy', '#/terms', '#/cookies', '#/guide'])('%s highlights Settings and "Back to Settings" returns there', async (hash) => {
    const { context, page } = await openApp(browser, { hash, storage: { cookieConsent: 'declined' } });
    try {
      await page.waitForSelector('.info-card');
      expect(await page.$$eval('.bottom-nav .nav-item.active', (els) => els.map((e) => (e as HTMLElement).dataset.view))).toEqual(['settings']);
      await page.click('.info-back');
      await page.waitForFunction(() => location.hash === '#/settings');
      await page.waitForSelector('.info-card', { state: 'detached' });
    } finally {
      await context.close();
    }
  });

  test('links to other sites open a new window; the app never loads them by itself', async () => {
    const { context, page } = await openApp(browser, { hash: '#/guide', storage: { cookieConsent: 'declined' } });
    const foreign: string[] = [];
    page.on('request', (r) => { if (!r.url().startsWith(baseUrl())) foreign.push(r.url()); });
    try {
      await page.waitForSelector('.guide-sources');
      const links = await page.$$eval('.info-card a[href^="http"]', (as) => as.map((a) => [(a as HTMLAnchorElement).target, (a as HTMLAnchorElement).rel]));
      expect(links.length).toBeGreaterThanOrEqual(21);
      expect(new Set(links.map((l) => l.join(' ')))).toEqual(new Set(['_blank noopener noreferrer']));
      expect(foreign).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
