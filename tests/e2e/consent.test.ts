import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, BrowserContext, Page, Request } from 'playwright-core';
import { preview, type PreviewServer } from 'vite';
import { outDir } from '../../vite.config';
import { baseUrl, launchBrowser, openApp, screenshot, type AppOptions } from './harness';

const root = resolve(import.meta.dirname, '../..');
const MEASUREMENT_ID = 'G-TEST123456';

let browser: Browser;
/** A second build, given a measurement id, served beside the default one. */
let analyticsDir: string;
let analyticsServer: PreviewServer;
let analyticsOrigin: string;

beforeAll(async () => {
  browser = await launchBrowser();
  analyticsDir = mkdtempSync(join(tmpdir(), 'tessary-analytics-'));
  execFileSync('npx', ['vite', 'build', '--logLevel', 'error'], {
    cwd: root,
    env: { ...process.env, TESSARY_OUT: analyticsDir, TESSARY_ANALYTICS_ID: MEASUREMENT_ID },
    stdio: 'inherit',
  });
  analyticsServer = await preview({
    configFile: resolve(root, 'vite.config.ts'),
    build: { outDir: analyticsDir },
    preview: { port: 0, host: '127.0.0.1', strictPort: false },
    logLevel: 'warn',
  });
  const address = analyticsServer.httpServer.address();
  if (!address || typeof address === 'string') throw new Error('preview server has no port');
  analyticsOrigin = `http://127.0.0.1:${address.port}`;
}, 120_000);
afterAll(async () => {
  await browser?.close();
  await analyticsServer?.close();
  if (analyticsDir) rmSync(analyticsDir, { recursive: true, force: true });
});

/** Every file of a build, with its path. */
function builtFiles(dir: string): string[] {
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath, e.name));
}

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
async function guard(context: BrowserContext, origin: string, analytics: string[], outside: string[]): Promise<void> {
  context.on('request', (r: Request) => {
    if (ANALYTICS.test(r.url())) analytics.push(r.url());
    if (!r.url().startsWith(origin) && !/^(data|blob):/.test(r.url())) outside.push(r.url());
  });
  await context.route(
    (url) => !url.href.startsWith(origin) && !url.protocol.startsWith('data') && !url.protocol.startsWith('blob'),
    (route) =>
      ANALYTICS.test(route.request().url())
        ? route.fulfill({ contentType: 'text/javascript', body: '/* analytics stand-in */' })
        : route.abort(),
  );
}

interface GuardedOptions extends AppOptions {
  /** Pretend to be the desktop program: its page bridge is there before any page script. */
  desktop?: boolean;
}

/** Opens the app of `origin` (default: the build with a measurement id), seeing every request. */
async function openGuarded(options: GuardedOptions = {}): Promise<Session & { outside: string[] }> {
  const origin = options.origin ?? analyticsOrigin;
  const context = await browser.newContext({ viewport: options.viewport ?? { width: 1100, height: 820 } });
  const analytics: string[] = [];
  const outside: string[] = [];
  await guard(context, origin, analytics, outside);
  if (options.desktop) {
    await context.addInitScript(() => {
      Object.defineProperty(window, '__TESSARY__', { value: { hostInvoke: () => Promise.reject(new Error('no host')) } });
    });
  }
  const page = await context.newPage();
  const session = { ...(await watch(context, page)), outside };
  session.analytics = analytics;
  const storage = { ...(options.storage ?? {}) };
  if (options.disclaimerDismissed !== false) storage.disclaimerDismissed ??= '1';
  await page.route(`${origin}/__seed`, (r) => r.fulfill({ contentType: 'text/html', body: '<!doctype html><title>seed</title>' }));
  await page.goto(`${origin}/__seed`);
  await page.evaluate((s) => {
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage);
  await page.goto(`${origin}/${options.hash ?? ''}`);
  await page.waitForSelector('#main-content', { state: 'attached' });
  return session;
}

const gaScripts = (page: Page) => page.$$eval('script#ga-script', (s) => s.map((e) => (e as HTMLScriptElement).src));
const consent = (page: Page) => page.evaluate(() => localStorage.getItem('cookieConsent'));
const settle = (page: Page) => page.waitForTimeout(300);

describe('the default build has no analytics', () => {
  test('its files never name the analytics service', () => {
    const files = builtFiles(outDir);
    expect(files.some((f) => f.endsWith('.js'))).toBe(true);
    const naming = files.filter((f) => /googletagmanager|google-analytics/i.test(readFileSync(f, 'latin1')));
    expect(naming).toEqual([]);
    // The build given an id does carry the loader: the check above can see it.
    expect(builtFiles(analyticsDir).some((f) => readFileSync(f, 'latin1').includes('googletagmanager.com'))).toBe(true);
  });

  test('first start and a stored "accepted": no banner, no script, no request outside the app', async () => {
    for (const storage of [{}, { cookieConsent: 'accepted' }] as Record<string, string>[]) {
      const s = await openGuarded({ origin: baseUrl(), disclaimerDismissed: false, storage });
      try {
        await s.page.waitForSelector('#disclaimer-modal');
        await s.page.click('#dismiss-disclaimer');
        for (const hash of ['#/', '#/calendar', '#/cookies', '#/privacy']) {
          await s.page.evaluate((h) => {
            location.hash = h;
          }, hash);
          await settle(s.page);
        }
        expect(await s.page.$('.cookie-banner')).toBeNull();
        expect(await gaScripts(s.page)).toEqual([]);
        expect(s.outside).toEqual([]);
        expect(s.errors).toEqual([]);
      } finally {
        await s.context.close();
      }
    }
  });

  test('the cookie and privacy texts say there is no analytics and offer nothing to accept', async () => {
    const s = await openGuarded({ origin: baseUrl(), hash: '#/cookies' });
    try {
      await s.page.waitForSelector('.info-card');
      const cookies = await s.page.locator('.info-card').textContent();
      expect(cookies).toContain(
        'This copy of Tessary has no analytics: it loads no analytics or tracking script and sets no analytics cookies.',
      );
      expect(cookies).not.toMatch(/Google Analytics|_ga|consent banner/);
      expect(await s.page.$$('#cookie-policy-accept, #cookie-policy-decline')).toHaveLength(0);
      await screenshot(s.page, 'cookies-no-analytics');
      await s.page.evaluate(() => {
        location.hash = '#/privacy';
      });
      await s.page.waitForSelector('.info-privacy');
      const privacy = await s.page.locator('.info-card').textContent();
      expect(privacy).toContain('This copy of Tessary has no analytics');
      expect(privacy).not.toContain('Google Analytics');

      await s.page.goto(`${baseUrl()}/privacy/`);
      const page = await s.page.locator('main').textContent();
      expect(page).toContain('The app has no analytics or tracking of any kind.');
      expect(page).toContain('The app loads no fonts, scripts or other files from other sites.');
      expect(page).not.toMatch(/Google|consent banner/);
      expect(await s.page.content()).not.toContain('<!--');
      expect(s.outside).toEqual([]);
    } finally {
      await s.context.close();
    }
  });
});

describe('a build with an analytics id', () => {
  test('the stand-alone privacy page describes the consent; a placeholder id stops the build', async () => {
    const page = await (await fetch(`${analyticsOrigin}/privacy/`)).text();
    expect(page).toContain('Google Analytics runs only in the web app and only if you accept it');
    expect(page).toContain('except Google Analytics in the web app after you accept it.');
    expect(page).not.toContain('no analytics');
    expect(page).not.toContain('<!--');

    for (const id of ['G-XXXXXXXXXX', 'UA-12345-1']) {
      let failure = '';
      try {
        execFileSync('npx', ['vite', 'build', '--logLevel', 'error'], {
          cwd: root,
          env: { ...process.env, TESSARY_OUT: join(analyticsDir, 'refused'), TESSARY_ANALYTICS_ID: id },
          stdio: 'pipe',
        });
      } catch (error) {
        failure = String((error as { stderr?: Buffer }).stderr ?? error);
      }
      expect(failure).toContain(`TESSARY_ANALYTICS_ID "${id}" is not a Google Analytics measurement id`);
    }
  });
});

describe('a build with an analytics id, in the desktop program', () => {
  test('never shows the banner or loads the tag, even after an earlier "accepted"', async () => {
    for (const storage of [{}, { cookieConsent: 'accepted' }] as Record<string, string>[]) {
      const s = await openGuarded({ desktop: true, storage });
      try {
        await s.page.evaluate(() => {
          location.hash = '#/cookies';
        });
        await s.page.waitForSelector('.info-card');
        await settle(s.page);
        expect(await s.page.$('.cookie-banner')).toBeNull();
        expect(await s.page.$$('#cookie-policy-accept')).toHaveLength(0);
        expect(await gaScripts(s.page)).toEqual([]);
        expect(s.analytics).toEqual([]);
      } finally {
        await s.context.close();
      }
    }
  });
});

describe('analytics consent in a web build with an analytics id', () => {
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
        buttons: [
          ['cookie-decline', 'btn btn-secondary', 'Decline'],
          ['cookie-accept', 'btn btn-primary', 'Accept'],
        ],
        parent: 'BODY',
      });
      // The banner stays across route changes until answered.
      for (const hash of ['#/calendar', '#/cookies', '#/guide']) {
        await s.page.evaluate((h) => {
          location.hash = h;
        }, hash);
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
      expect(new URL(s.analytics[0]!).searchParams.get('id')).toBe(MEASUREMENT_ID);
      const layer = await s.page.evaluate(() =>
        (window as unknown as { dataLayer: ArrayLike<unknown>[] }).dataLayer.map((a) => Array.from(a)),
      );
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
      await s.page.evaluate(() => {
        location.hash = '#/cookies';
      });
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
      const host = new URL(analyticsOrigin).hostname;
      await s.context.addCookies(['_ga', '_ga_ABC123', '_gid', 'keep'].map((name) => ({ name, value: 'v', domain: host, path: '/' })));
      await s.page.evaluate(() => {
        document.cookie = '_gid_host_only=v; path=/';
      });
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
        const navHeight = await s.page.evaluate(() =>
          parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--nav-height')),
        );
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
  test.each(['#/privacy', '#/terms', '#/cookies', '#/guide'])(
    '%s highlights Settings and "Back to Settings" returns there',
    async (hash) => {
      const { context, page } = await openApp(browser, { hash, storage: { cookieConsent: 'declined' } });
      try {
        await page.waitForSelector('.info-card');
        expect(await page.$$eval('.bottom-nav .nav-item.active', (els) => els.map((e) => (e as HTMLElement).dataset.view))).toEqual([
          'settings',
        ]);
        await page.click('.info-back');
        await page.waitForFunction(() => location.hash === '#/settings');
        await page.waitForSelector('.info-card', { state: 'detached' });
      } finally {
        await context.close();
      }
    },
  );

  test('links to other sites open a new window; the app never loads them by itself', async () => {
    const { context, page } = await openApp(browser, { hash: '#/guide', storage: { cookieConsent: 'declined' } });
    const foreign: string[] = [];
    page.on('request', (r) => {
      if (!r.url().startsWith(baseUrl())) foreign.push(r.url());
    });
    try {
      await page.waitForSelector('.guide-sources');
      const links = await page.$$eval('.info-card a[href^="http"]', (as) =>
        as.map((a) => [(a as HTMLAnchorElement).target, (a as HTMLAnchorElement).rel]),
      );
      expect(links.length).toBeGreaterThanOrEqual(21);
      expect(new Set(links.map((l) => l.join(' ')))).toEqual(new Set(['_blank noopener noreferrer']));
      expect(foreign).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
