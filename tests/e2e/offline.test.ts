import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { outDir } from '../../vite.config';
import { launchBrowser } from './harness';

const read = (path: string): Buffer => readFileSync(join(outDir, path));
const md5 = (data: Buffer | string): string => createHash('md5').update(data).digest('hex');

interface PrecacheEntry {
  url: string;
  revision: string | null;
}

/** The precache list compiled into a service worker. */
function precacheList(sw: string): PrecacheEntry[] {
  const list = sw.match(/precacheAndRoute\((\[[^\]]*\])/)?.[1];
  if (!list) throw new Error('sw.js has no precache list');
  return [...list.matchAll(/\{url:"([^"]+)",revision:(null|"[0-9a-f]+")\}/g)].map((m) => ({
    url: m[1]!,
    revision: m[2] === 'null' ? null : m[2]!.slice(1, -1),
  }));
}

const ICON_SIZES = [72, 96, 128, 144, 152, 192, 384, 512];

describe('published files', () => {
  test('the precache list: every page, script, style sheet, icon and bundled font, with content revisions', () => {
    const entries = precacheList(read('sw.js').toString());
    const assets = readdirSync(join(outDir, 'assets'));
    const expected = [
      'index.html',
      'shared.html',
      'registerSW.js',
      'favicon.svg',
      'manifest.webmanifest',
      'support/index.html',
      'privacy/index.html',
      'acknowledgments/index.html',
      ...ICON_SIZES.flatMap((s) => [`app-icons/icon-${s}x${s}.svg`, `app-icons/icon-${s}x${s}.png`]),
      'app-icons/maskable-icon-512x512.svg',
      'app-icons/maskable-icon-512x512.png',
      ...assets.map((a) => `assets/${a}`),
    ];
    expect(new Set(entries.map((e) => e.url))).toEqual(new Set(expected));
    expect(assets.filter((a) => a.endsWith('.woff2')).length).toBeGreaterThanOrEqual(8);
    expect(assets.filter((a) => a.endsWith('.js')).length).toBeGreaterThanOrEqual(2);

    for (const e of entries) {
      // Hashed names carry their own revision; every other file is revised by its content.
      if (e.url.startsWith('assets/')) expect(e).toEqual({ url: e.url, revision: null });
      else expect(e).toEqual({ url: e.url, revision: md5(read(e.url)) });
    }
    // Only the manifest's three icons appear twice, with the same revision, so they count once.
    const repeated = entries.filter((e, i) => entries.findIndex((f) => f.url === e.url) !== i);
    expect(repeated.map((e) => e.url).sort()).toEqual([
      'app-icons/icon-192x192.png',
      'app-icons/icon-512x512.png',
      'app-icons/maskable-icon-512x512.png',
    ]);
    for (const r of repeated) expect(entries.filter((e) => e.url === r.url).map((e) => e.revision)).toEqual([r.revision, r.revision]);

    for (const left of ['sw.js', 'robots.txt', 'sitemap.xml', '.well-known/assetlinks.json'])
      expect(entries.map((e) => e.url)).not.toContain(left);
    expect(entries.some((e) => e.url.startsWith('workbox-'))).toBe(false);
  });

  test('the worker activates at once, cleans old caches and falls back to index.html except for the excluded paths', () => {
    const sw = read('sw.js').toString();
    expect(sw).toMatch(/importScripts|define\(\["\.\/workbox-[0-9a-f]+"\]/);
    expect(existsSync(join(outDir, sw.match(/\.\/(workbox-[0-9a-f]+)/)![1] + '.js'))).toBe(true);
    for (const part of ['self.skipWaiting()', 'clientsClaim()', 'cleanupOutdatedCaches()', 'createHandlerBoundToURL("index.html")'])
      expect(sw).toContain(part);
    const denylist = sw.match(/denylist:\[([^\]]*)\]/)![1]!;
    const patterns = [...denylist.matchAll(/\/(.+?)\/(?=,|$)/g)].map((m) => new RegExp(m[1]!));
    const excluded = (path: string) => patterns.some((p) => p.test(path));
    expect(
      [
        '/shared/abc',
        '/api/auth/me',
        '/privacy',
        '/privacy/',
        '/support',
        '/support/',
        '/acknowledgments',
        '/acknowledgments/',
        '/calendar',
        '/day/2025-01-05',
        '/privacy-x',
        '/',
        '/sharedx',
      ].map((p) => [p, excluded(p)]),
    ).toEqual([
      ['/shared/abc', true],
      ['/api/auth/me', true],
      ['/privacy', true],
      ['/privacy/', true],
      ['/support', true],
      ['/support/', true],
      ['/acknowledgments', true],
      ['/acknowledgments/', true],
      ['/calendar', false],
      ['/day/2025-01-05', false],
      ['/privacy-x', false],
      ['/', false],
      ['/sharedx', false],
    ]);
  });

  test('the manifest, field by field, on one line', () => {
    const text = read('manifest.webmanifest').toString();
    expect(text.trim().split('\n')).toHaveLength(1);
    const manifest = JSON.parse(text);
    expect(manifest).toEqual({
      name: 'Tessary — Creighton Model (CrMS) Charting',
      short_name: 'Tessary',
      description:
        'Tessary — a free Creighton Model (CrMS) fertility charting app. Chart observations, track mucus patterns, identify peak days, and share with your FertilityCare Practitioner.',
      start_url: '/',
      scope: '/',
      display: 'standalone',
      orientation: 'any',
      lang: 'en',
      background_color: '#FAFAFA',
      theme_color: '#4CAF50',
      categories: ['health', 'medical', 'lifestyle'],
      icons: [
        { src: 'app-icons/icon-192x192.png', sizes: '192x192', type: 'image/png' },
        { src: 'app-icons/icon-512x512.png', sizes: '512x512', type: 'image/png' },
        { src: 'app-icons/maskable-icon-512x512.png', sizes: '512x512', type: 'image/png', purpose: 'maskable' },
      ],
    });
  });

  test('icons: every size as SVG and PNG, each PNG at the size its SVG declares', () => {
    const names = [...ICON_SIZES.map((s) => `icon-${s}x${s}`), 'maskable-icon-512x512'];
    for (const name of names) {
      const svg = read(`app-icons/${name}.svg`).toString();
      const png = read(`app-icons/${name}.png`);
      const side = Number(name.match(/(\d+)x\1$/)![1]);
      expect(svg).toContain(`width="${side}" height="${side}"`);
      expect(png.subarray(1, 4).toString()).toBe('PNG');
      expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([side, side]);
    }
    // Rounded corners of 21.875 % on the regular icons; square corners on the maskable one.
    expect(read('app-icons/icon-192x192.svg').toString()).toContain('rx="42"');
    expect(read('app-icons/icon-512x512.svg').toString()).toContain('rx="112"');
    expect(read('app-icons/maskable-icon-512x512.svg').toString()).not.toMatch(/rx=/);
  });

  test('crawler and app-link files', () => {
    const robots = read('robots.txt').toString();
    expect(robots).toMatch(
      /^User-agent: \*\nAllow: \/\nDisallow: \/api\/\nDisallow: \/shared\/\n\nSitemap: https:\/\/[^/\s]+\/sitemap\.xml\n$/,
    );
    const sitemap = read('sitemap.xml').toString();
    expect(sitemap).toContain('xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"');
    expect(sitemap.match(/<url>/g)).toHaveLength(1);
    expect(sitemap).toMatch(/<lastmod>2026-03-29<\/lastmod>\s*<changefreq>weekly<\/changefreq>\s*<priority>1\.0<\/priority>/);
    expect(robots.match(/Sitemap: (https:\/\/[^/]+)\//)![1]).toBe(sitemap.match(/<loc>(https:\/\/[^/]+)\/<\/loc>/)![1]);

    const links = JSON.parse(read('.well-known/assetlinks.json').toString());
    expect(links).toHaveLength(1);
    expect(links[0].relation).toEqual(['delegate_permission/common.handle_all_urls']);
    expect(links[0].target.namespace).toBe('android_app');
    expect(links[0].target.package_name).toMatch(/^[a-zA-Z]\w*(\.[a-zA-Z]\w*)+$/);
    expect(links[0].target.sha256_cert_fingerprints).toEqual([expect.stringMatching(/^[0-9A-F]{2}(:[0-9A-F]{2}){31}$/)]);
  });

  test('the two app pages link the manifest and load the registration; the stand-alone pages load no script', () => {
    for (const page of ['index.html', 'shared.html']) {
      const html = read(page).toString();
      expect(html).toContain('<link rel="manifest" href="/manifest.webmanifest">');
      expect(html).toContain('<script id="vite-plugin-pwa:register-sw" src="/registerSW.js"></script>');
    }
    for (const page of ['support/index.html', 'privacy/index.html', 'acknowledgments/index.html']) {
      const html = read(page).toString();
      expect(html).not.toMatch(/<script|rel="manifest"/);
      expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/pages-[\w-]+\.css">/);
    }
    const register = read('registerSW.js').toString();
    expect(register).toContain("register('/sw.js', { scope: '/' })");
    expect(register).toContain('.catch(');
  });
});

/** A plain static server over a folder that can be swapped, like a site receiving a new deployment. */
function staticServer(): { server: Server; setRoot(root: string): void; origin(): string } {
  let root = outDir;
  const types: Record<string, string> = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
    '.woff2': 'font/woff2',
    '.webmanifest': 'application/manifest+json',
    '.json': 'application/json',
    '.txt': 'text/plain',
    '.xml': 'application/xml',
  };
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = resolve(root, '.' + path);
    if (!file.startsWith(root)) file = '';
    if (file && existsSync(file) && statSync(file).isDirectory()) file = join(file, 'index.html');
    if (!file || !existsSync(file)) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
      return;
    }
    res
      .writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-cache' })
      .end(readFileSync(file));
  });
  server.listen(0, '127.0.0.1');
  return {
    server,
    setRoot: (r) => {
      root = r;
    },
    origin: () => {
      const a = server.address();
      if (!a || typeof a === 'string') throw new Error('not listening');
      return `http://127.0.0.1:${a.port}`;
    },
  };
}

describe('offline web app in Chromium', () => {
  let browser: Browser;
  let site: ReturnType<typeof staticServer>;
  const temp: string[] = [];

  beforeAll(async () => {
    browser = await launchBrowser();
    site = staticServer();
    await new Promise((r) => site.server.once('listening', r));
  });
  afterAll(async () => {
    await browser?.close();
    site?.server.close();
    for (const t of temp) rmSync(t, { recursive: true, force: true });
  });

  async function firstVisit(): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
    const context = await browser.newContext();
    const page = await context.newPage();
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(`${site.origin()}/`);
    await page.waitForSelector('#main-content');
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 30_000 });
    return { context, page, errors };
  }

  test('after one visit, "/" and any application path load offline; excluded pages and the API fail like the network', async () => {
    site.setRoot(outDir);
    const { context, page, errors } = await firstVisit();
    try {
      // The manifest icons listed twice are cached once.
      const cached = await page.evaluate(async () => {
        const urls: string[] = [];
        for (const name of await caches.keys())
          for (const req of await (await caches.open(name)).keys()) urls.push(new URL(req.url).pathname);
        return urls;
      });
      const listed = new Set(precacheList(read('sw.js').toString()).map((e) => `/${e.url}`));
      expect(new Set(cached)).toEqual(listed);
      expect(cached).toHaveLength(listed.size);

      await context.setOffline(true);
      for (const path of ['/', '/calendar', '/day/2025-01-05', '/anything/else']) {
        const response = await page.goto(`${site.origin()}${path}`);
        expect({ path, fromWorker: response?.fromServiceWorker() }).toEqual({ path, fromWorker: true });
        await page.waitForSelector('.bottom-nav');
      }
      await page.goto(`${site.origin()}/#/guide`);
      await page.waitForSelector('.info-guide');

      const api = await page.evaluate(() =>
        fetch('/api/auth/me').then(
          (r) => `status ${r.status}`,
          (e: Error) => `failed: ${e.name}`,
        ),
      );
      expect(api).toBe('failed: TypeError');

      // Excluded paths go to the network, which is gone (each in its own tab: a failed load leaves an error page behind).
      for (const path of ['/privacy', '/support', '/shared/abc']) {
        const tab = await context.newPage();
        await expect(tab.goto(`${site.origin()}${path}`)).rejects.toThrow(/ERR_INTERNET_DISCONNECTED/);
        await tab.close();
      }
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  });

  test("a new build's worker takes over the open page and serves the new files", async () => {
    // The next deployment: the same build with a changed app page and a worker listing its new revision.
    const next = mkdtempSync(join(tmpdir(), 'tessary-next-'));
    temp.push(next);
    cpSync(outDir, next, { recursive: true });
    const page2 = readFileSync(join(next, 'index.html'), 'utf8').replace(
      '<head>',
      '<head>\n    <meta name="tessary-build" content="next" />',
    );
    writeFileSync(join(next, 'index.html'), page2);
    const sw = readFileSync(join(next, 'sw.js'), 'utf8');
    const oldRevision = precacheList(sw).find((e) => e.url === 'index.html')!.revision!;
    writeFileSync(
      join(next, 'sw.js'),
      sw.replace(`{url:"index.html",revision:"${oldRevision}"}`, `{url:"index.html",revision:"${md5(page2)}"}`),
    );

    site.setRoot(outDir);
    const { context, page, errors } = await firstVisit();
    try {
      await page.evaluate(() => {
        (window as unknown as { firstWorker: unknown }).firstWorker = navigator.serviceWorker.controller;
      });
      site.setRoot(next);
      const takenOver = page.evaluate(
        () =>
          new Promise<boolean>((done) => navigator.serviceWorker.addEventListener('controllerchange', () => done(true), { once: true })),
      );
      await page.evaluate(async () => {
        await (await navigator.serviceWorker.getRegistration())!.update();
      });
      expect(await takenOver).toBe(true);
      // A different worker now controls the same, still open page.
      expect(
        await page.evaluate(() => navigator.serviceWorker.controller !== (window as unknown as { firstWorker: unknown }).firstWorker),
      ).toBe(true);

      // From the next load on, even offline, the page comes from the new precache.
      await context.setOffline(true);
      await page.goto(`${site.origin()}/calendar`);
      await page.waitForSelector('.bottom-nav');
      expect(await page.getAttribute('meta[name="tessary-build"]', 'content')).toBe('next');
      expect(errors).toEqual([]);
    } finally {
      await context.close();
      site.setRoot(outDir);
    }
  });

  test.each([
    ['as shipped', false, []],
    ['without its catch (control)', true, ['uncaught']],
  ])('registration refused (as under the desktop scheme), registerSW.js %s: the app runs the same', async (_name, dropCatch, reported) => {
    site.setRoot(outDir);
    const context = await browser.newContext();
    await context.route('**/sw.js', (route) => route.fulfill({ status: 404, body: 'no worker here' }));
    if (dropCatch) {
      const plain = read('registerSW.js').toString().replace('.catch(function () {})', '');
      expect(plain).not.toContain('.catch');
      await context.route('**/registerSW.js', (route) => route.fulfill({ contentType: 'text/javascript', body: plain }));
    }
    const page = await context.newPage();
    const problems: string[] = [];
    page.on('pageerror', () => problems.push('uncaught'));
    page.on('console', (m) => {
      if (/Uncaught/.test(m.text())) problems.push('uncaught');
    });
    try {
      await page.goto(`${site.origin()}/#/calendar`);
      await page.waitForSelector('.bottom-nav');
      const registered = await page.evaluate(async () => {
        await new Promise((r) => setTimeout(r, 500));
        return (await navigator.serviceWorker.getRegistrations()).length;
      });
      expect(registered).toBe(0);
      expect(await page.$$eval('.bottom-nav .nav-item.active', (els) => els.map((e) => (e as HTMLElement).dataset.view))).toEqual([
        'calendar',
      ]);
      expect([...new Set(problems)]).toEqual(reported);
    } finally {
      await context.close();
    }
  });
});
