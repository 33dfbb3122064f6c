import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { baseUrl, exposeModule, launchBrowser, openApp, screenshot, storedRecords } from './harness';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

const activeViews = (page: Page) =>
  page.$$eval('.bottom-nav .nav-item.active', (items) => items.map((i) => (i as HTMLElement).dataset.view));

async function go(page: Page, hash: string): Promise<void> {
  await page.evaluate((h) => {
    location.hash = h;
  }, hash);
  await page.waitForFunction((h) => location.hash === h || (h === '' && location.hash === ''), hash);
}

describe('page shell', () => {
  test('head metadata, icons and bundled fonts; nothing is loaded from another origin', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const foreign: string[] = [];
    page.on('request', (r) => {
      if (!r.url().startsWith(baseUrl()) && !r.url().startsWith('blob:') && !r.url().startsWith('data:')) foreign.push(r.url());
    });
    const response = await page.goto(`${baseUrl()}/`);
    expect(response?.status()).toBe(200);
    await page.waitForSelector('.bottom-nav');
    expect(await page.title()).toBe('Tessary — Creighton Model (CrMS) Fertility Charting');
    const meta = (name: string) => page.getAttribute(`meta[name="${name}"]`, 'content');
    expect(await meta('theme-color')).toBe('#7b5556');
    expect(await meta('application-name')).toBe('Tessary');
    expect(await meta('description')).toBe(
      'Free Creighton Model (CrMS) fertility cycle tracker. Chart your observations, track mucus patterns, identify peak days, and share charts with your FertilityCare Practitioner. Works offline as a PWA.',
    );
    expect(await page.getAttribute('html', 'lang')).toBe('en');
    const ld = JSON.parse((await page.textContent('script[type="application/ld+json"]')) ?? '{}');
    expect(ld).toMatchObject({ '@type': 'WebApplication', applicationCategory: 'HealthApplication', offers: { price: '0' } });
    const served = await (await page.request.get(`${baseUrl()}/`)).text();
    expect(
      served
        .match(/<body>([\s\S]*)<\/body>/)?.[1]
        ?.replace(/<noscript>[^<]*<\/noscript>/, '')
        .trim(),
    ).toBe('<div id="app"></div>');

    const icons = await page.$$eval('link[rel~="icon"], link[rel="apple-touch-icon"]', (ls) => ls.map((l) => (l as HTMLLinkElement).href));
    for (const href of [
      '/favicon.svg',
      '/app-icons/icon-192x192.png',
      '/app-icons/icon-512x512.png',
      '/app-icons/maskable-icon-512x512.svg',
    ]) {
      const r = await page.request.get(`${baseUrl()}${href}`);
      expect({ href, status: r.status() }).toEqual({ href, status: 200 });
    }
    expect(icons.map((u) => new URL(u).pathname)).toEqual(['/favicon.svg', '/app-icons/icon-192x192.png', '/app-icons/icon-192x192.png']);

    const scripts = await page.$$eval('script[type="module"]', (ss) => ss.map((s) => (s as HTMLScriptElement).src));
    expect(scripts.map((u) => new URL(u).pathname)).toEqual([expect.stringMatching(/^\/assets\/main-[\w-]+\.js$/)]);
    const preload = await page.$$eval('link[rel="modulepreload"]', (ls) => ls.map((l) => new URL((l as HTMLLinkElement).href).pathname));
    // The charting rules, and the code the app shares with the viewer page, come as chunks of the same origin.
    expect(preload).toContainEqual(expect.stringMatching(/^\/assets\/stamp-[\w-]+\.js$/));
    for (const path of preload) expect(path).toMatch(/^\/assets\/[\w-]+\.js$/);

    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return ['400 1rem "Be Vietnam Pro"', '700 1rem "Be Vietnam Pro"', '800 1rem "Plus Jakarta Sans"'].map((f) => document.fonts.check(f));
    });
    expect(fonts).toEqual([true, true, true]);
    expect(await page.$eval('.header-copy h1', (e) => getComputedStyle(e).fontFamily)).toContain('Plus Jakarta Sans');
    expect(foreign).toEqual([]);
    await context.close();
  });
});

describe('layout and routes', () => {
  test('the layout is built in order with labelled controls', async () => {
    const { context, page } = await openApp(browser);
    const structure = await page.$eval('#app', (app) => [...app.children].map((c) => `${c.tagName.toLowerCase()}.${c.className}`));
    expect(structure).toEqual(['header.header', 'main.content content--chart', 'button.fab', 'nav.bottom-nav']);
    expect(await page.getAttribute('.header-brand', 'aria-label')).toBe('Go to chart');
    expect(await page.isHidden('.header-account')).toBe(true);
    expect(await page.getAttribute('.fab', 'aria-label')).toBe('Add observation for today');
    expect(await page.getAttribute('nav.bottom-nav', 'aria-label')).toBe('Main navigation');
    // Each item is named by its visible label.
    const items = await page.$$eval('.nav-item', (els) =>
      els.map((e) => [e.getAttribute('aria-label'), e.getAttribute('title'), (e as HTMLElement).dataset.view, e.textContent?.trim()]),
    );
    expect(items).toEqual([
      [null, null, 'chart', 'Chart'],
      [null, null, 'calendar', 'Calendar'],
      [null, null, 'insights', 'Insights'],
      [null, null, 'settings', 'Settings'],
    ]);
    for (const name of ['Chart', 'Calendar', 'Insights', 'Settings']) {
      expect(await page.getByRole('navigation', { name: 'Main navigation' }).getByRole('button', { name, exact: true }).count()).toBe(1);
    }
    // Empty fragment: chart view, Chart highlighted, fragment left empty.
    expect(await activeViews(page)).toEqual(['chart']);
    expect(await page.getAttribute('.nav-item[data-view="chart"]', 'aria-current')).toBe('page');
    expect(await page.evaluate(() => location.hash)).toBe('');
    await context.close();
  });

  test('each route highlights its nav item and sets the content mode', async () => {
    const { context, page } = await openApp(browser, { hash: '#/calendar' });
    const cases: [string, string[], boolean][] = [
      ['#/calendar', ['calendar'], false],
      ['#/chart', ['chart'], true],
      ['#/insights', ['insights'], false],
      ['#/day/2025-01-05', [], false],
      ['#/settings', ['settings'], false],
      ['#/reset-password/abc', ['settings'], false],
      ['#/verify-email/x%2Fy', ['settings'], false],
      ['#/privacy', ['settings'], false],
      ['#/terms', ['settings'], false],
      ['#/cookies', ['settings'], false],
      ['#/guide', ['settings'], false],
      ['#/', ['chart'], true],
    ];
    for (const [hash, views, chartMode] of cases) {
      await go(page, hash);
      expect({ hash, views: await activeViews(page) }).toEqual({ hash, views });
      const mode = await page.$eval('#main-content', (c) => c.classList.contains('content--chart'));
      expect({ hash, mode }).toEqual({ hash, mode: chartMode });
      const current = await page.$$eval('[aria-current="page"]', (els) => els.length);
      expect(current).toBe(views.length);
    }
    await context.close();
  });

  test('unknown and odd fragments are replaced by #/ without breaking the app', async () => {
    const { context, page } = await openApp(browser, { hash: '#/nope' });
    await page.waitForFunction(() => location.hash === '#/');
    expect(await activeViews(page)).toEqual(['chart']);
    const errors: string[] = [];
    page.on('pageerror', (e) => errors.push(e.message));
    for (const hash of ['#/day/', '#/(.*', `#/${'x'.repeat(20_000)}`, '#/day/a/b', '#/<script>alert(1)</script>']) {
      await go(page, '#/insights');
      await page.evaluate((h) => {
        location.hash = h;
      }, hash);
      await page.waitForFunction(() => location.hash === '#/');
    }
    expect(errors).toEqual([]);
    await context.close();
  });

  test('pressing the nav item of the current fragment renders nothing; brand and nav navigate', async () => {
    const { context, page } = await openApp(browser, { hash: '#/' });
    await page.waitForTimeout(300);
    await page.evaluate(() => {
      const w = window as unknown as { mutations: number };
      w.mutations = 0;
      new MutationObserver((records) => {
        w.mutations += records.length;
      }).observe(document.getElementById('main-content')!, { childList: true, subtree: true });
    });
    await page.click('.nav-item[data-view="chart"]');
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => (window as unknown as { mutations: number }).mutations)).toBe(0);

    await page.click('.nav-item[data-view="insights"]');
    await page.waitForFunction(() => location.hash === '#/insights');
    await page.click('.header-brand');
    await page.waitForFunction(() => location.hash === '#/chart');
    expect(await activeViews(page)).toEqual(['chart']);
    await context.close();
  });
});

describe('toasts', () => {
  test('stack in the order shown and each leaves 3 seconds after it appeared', async () => {
    const { context, page } = await openApp(browser, { clock: true, now: '2025-03-10T09:00:00' });
    await exposeModule(page, 'web/views/shell/toast.ts', 'toastModule');
    const show = (message: string, type: string) =>
      page.evaluate(
        ([m, t]) => (window as unknown as { toastModule: { showToast(m: string, t: string): void } }).toastModule.showToast(m, t),
        [message, type] as const,
      );
    const messages = () => page.$$eval('#toast-container .toast', (els) => els.map((e) => e.textContent));

    await show('first', 'success');
    await page.clock.runFor(1000);
    await show('second <b>plain</b>', 'error');
    await page.clock.runFor(1000);
    await show('third', 'info');
    expect(await messages()).toEqual(['first', 'second <b>plain</b>', 'third']);
    expect(await page.$$eval('#toast-container .toast b', (els) => els.length)).toBe(0);

    const box = await page.$eval('#toast-container', (c) => {
      const s = getComputedStyle(c);
      return { position: s.position, top: s.top, pointer: s.pointerEvents, parent: c.parentElement?.tagName };
    });
    expect(box).toEqual({ position: 'fixed', top: '64px', pointer: 'none', parent: 'BODY' });
    const looks = await page.$$eval('#toast-container .toast', (els) =>
      els.map((e) => [e.getAttribute('role'), e.getAttribute('aria-live'), getComputedStyle(e).backgroundColor]),
    );
    expect(looks).toEqual([
      ['status', 'polite', 'rgb(75, 101, 89)'],
      ['status', 'polite', 'rgb(170, 55, 28)'],
      ['status', 'polite', 'rgb(49, 51, 49)'],
    ]);
    await screenshot(page, 'shell-toasts');

    await page.clock.runFor(1000); // t = 3000: the first leaves
    await expect.poll(messages).toEqual(['second <b>plain</b>', 'third']);
    await page.clock.runFor(1000);
    await expect.poll(messages).toEqual(['third']);
    await page.clock.runFor(1000);
    await expect.poll(messages).toEqual([]);
    await context.close();
  });
});

describe('disclaimer', () => {
  test('shows at every start until "I Understand", then never again', async () => {
    const { context, page } = await openApp(browser, { disclaimerDismissed: false, viewport: { width: 390, height: 844 } });
    await page.waitForSelector('#dismiss-disclaimer');
    expect(await page.textContent('#disclaimer-modal h2')).toBe('Welcome to Tessary');
    const link = await page.$eval('#disclaimer-modal a', (a) => [a.getAttribute('href'), a.getAttribute('target'), a.textContent]);
    expect(link).toEqual(['https://www.fertilitycare.org/', '_blank', 'fertilitycare.org']);
    await screenshot(page, 'shell-disclaimer-390');

    // No other way out: Escape and a click on the backdrop leave it open.
    await page.keyboard.press('Escape');
    await page.mouse.click(20, 20);
    expect(await page.isVisible('#dismiss-disclaimer')).toBe(true);
    // Nor through the keyboard: focus never reaches the layout behind it.
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      expect(await page.evaluate(() => !!document.activeElement?.closest('#app'))).toBe(false);
    }

    await page.reload();
    await page.waitForSelector('#dismiss-disclaimer');

    await page.click('#dismiss-disclaimer');
    expect(await page.$('#disclaimer-modal')).toBeNull();
    await page.click('.fab');
    await page.waitForSelector('.obs-sheet');
    expect(await page.evaluate(() => localStorage.getItem('disclaimerDismissed'))).toBe('1');

    await page.reload();
    await page.waitForSelector('.bottom-nav');
    await page.waitForTimeout(200);
    expect(await page.$('#disclaimer-modal')).toBeNull();
    await context.close();
  });
});

describe('theme', () => {
  const surface = (page: Page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  test.each([
    // settings theme, system preference, data-theme expected, body background
    ['dark', 'light', 'dark', 'rgb(30, 31, 29)'],
    ['light', 'dark', 'light', 'rgb(251, 249, 247)'],
    ['system', 'dark', null, 'rgb(30, 31, 29)'],
    ['system', 'light', null, 'rgb(251, 249, 247)'],
    [undefined, 'dark', null, 'rgb(30, 31, 29)'],
  ] as const)('settings theme %s with system %s', async (theme, colorScheme, attr, background) => {
    const { context, page } = await openApp(browser, { settings: theme ? { theme } : {}, colorScheme });
    await page.waitForSelector('.bottom-nav');
    expect(await page.getAttribute('html', 'data-theme')).toBe(attr);
    expect(await surface(page)).toBe(background);
    await context.close();
  });

  test.each([
    // remembered key, settings theme, data-theme at the first paint of the header, at the end, key at the end
    ['dark', 'dark', 'dark', 'dark', 'dark'],
    [null, 'dark', null, 'dark', 'dark'],
    ['dark', 'light', 'dark', 'light', 'light'],
    ['light', 'system', 'light', null, null],
  ] as const)(
    'remembered %s, settings %s: the shell paints first, the settings record decides',
    async (key, theme, first, last, stored) => {
      const { context, page } = await openApp(browser, { settings: { theme } });
      await page.waitForSelector('.bottom-nav');
      // The key as a previous start left it (e.g. before the settings record changed by sync or import).
      await page.evaluate((k) => (k ? localStorage.setItem('theme', k) : localStorage.removeItem('theme')), key);
      // Note, on a fresh load, the theme when the header appears and whether the database was opened by then.
      await page.addInitScript(() => {
        const w = window as unknown as { firstPaint?: { theme: string | null; databaseOpened: boolean }; opened: boolean };
        w.opened = false;
        const open = indexedDB.open.bind(indexedDB);
        indexedDB.open = (...args: Parameters<IDBFactory['open']>) => {
          w.opened = true;
          return open(...args);
        };
        new MutationObserver((_, observer) => {
          if (!document.querySelector('.header .header-brand')) return;
          w.firstPaint = { theme: document.documentElement.getAttribute('data-theme'), databaseOpened: w.opened };
          observer.disconnect();
        }).observe(document, { childList: true, subtree: true });
      });
      await page.reload();
      await page.waitForSelector('.nav-item.active');
      expect(await page.evaluate(() => (window as unknown as { firstPaint: unknown }).firstPaint)).toEqual({
        theme: first,
        databaseOpened: false,
      });
      expect(await page.getAttribute('html', 'data-theme')).toBe(last);
      expect(await page.evaluate(() => localStorage.getItem('theme'))).toBe(stored);
      await context.close();
    },
  );

  test('a database that cannot be opened stops the start with a message', async () => {
    const { context, page } = await openApp(browser);
    await page.waitForSelector('.bottom-nav');
    await page.addInitScript(() => {
      indexedDB.open = () => {
        throw new DOMException('blocked', 'UnknownError');
      };
    });
    await page.reload();
    await page.waitForSelector('.startup-error');
    expect(await page.textContent('.startup-error h2')).toBe('Tessary could not start');
    expect(await page.$$eval('#app > *', (els) => els.map((e) => e.className))).toEqual(['empty-state startup-error']);
    await context.close();
  });

  test('a part of the app that cannot be loaded stops the start with a message and leaves the stored days', async () => {
    const day = { date: '2025-03-01', bleeding: 'M', isPeakDay: false, intercourse: false, notes: 'kept' };
    const { context, page } = await openApp(browser, { observations: [day], blockServiceWorkers: true });
    await page.route(/\/assets\/start-[\w-]+\.js$/, (route) => route.abort());
    await page.reload();
    await page.waitForSelector('.startup-error');
    expect(await page.textContent('.startup-error p')).toContain('Part of the app could not be loaded');
    await screenshot(page, 'startup-load-error');
    await page.unroute(/\/assets\/start-[\w-]+\.js$/);
    await page.reload();
    await page.waitForSelector('.nav-item.active');
    expect((await storedRecords(page, 'observations')).map((o) => [o.date, o.notes])).toEqual([['2025-03-01', 'kept']]);
    await context.close();
  });

  test('a corrupt settings record starts the app with the defaults', async () => {
    const { context, page } = await openApp(browser, { rawSettings: { id: 1, theme: 42, defaultView: null } });
    await page.waitForSelector('.bottom-nav');
    expect(await page.getAttribute('html', 'data-theme')).toBeNull();
    expect(await activeViews(page)).toEqual(['chart']);
    await context.close();
  });

  test('a fresh start writes exactly one default settings record', async () => {
    const { context, page } = await openApp(browser);
    await page.waitForSelector('.bottom-nav');
    const records = await storedRecords(page, 'settings');
    expect(records).toEqual([{ id: 1, defaultView: 'chart' }]);
    await context.close();
  });
});

test.each([
  ['under', 390, 844],
  ['beside', 1100, 820],
  ['beside', 800, 500],
] as const)('the navigation shows each label %s its icon, whole, at %i x %i', async (place, width, height) => {
  const { context, page } = await openApp(browser, { viewport: { width, height } });
  await page.waitForSelector('.bottom-nav');
  await page.evaluate(() => document.fonts.ready);
  const boxes = await page.$$eval('.nav-item', (items) =>
    items.map((item) => {
      const icon = item.querySelector('svg')!.getBoundingClientRect();
      const label = item.querySelector<HTMLElement>('.nav-label')!;
      const text = label.getBoundingClientRect();
      const under = text.top >= icon.bottom && text.left < icon.right && text.right > icon.left;
      const beside = text.left >= icon.right && text.top < icon.bottom && text.bottom > icon.top;
      return {
        place: under ? 'under' : beside ? 'beside' : 'elsewhere',
        whole: label.scrollWidth <= label.clientWidth,
        shown: text.height > 0,
      };
    }),
  );
  expect(boxes).toEqual(Array(4).fill({ place, whole: true, shown: true }));
  await context.close();
});

describe('screenshots', () => {
  const sizes = [
    ['1100', { width: 1100, height: 820 }],
    ['390', { width: 390, height: 844 }],
    ['landscape-800x500', { width: 800, height: 500 }],
  ] as const;
  for (const scheme of ['light', 'dark'] as const) {
    for (const [name, viewport] of sizes) {
      test(`shell ${scheme} ${name}`, async () => {
        const { context, page } = await openApp(browser, { viewport, settings: { theme: scheme }, hash: '#/settings' });
        await page.waitForSelector('.bottom-nav');
        await page.evaluate(() => document.fonts.ready);
        await screenshot(page, `shell-${scheme}-${name}`);
        if (name === 'landscape-800x500') expect(await page.isHidden('.header')).toBe(true);
        else expect(await page.isVisible('.header')).toBe(true);
        await context.close();
      });
    }
  }
});

describe('shared looks', () => {
  for (const scheme of ['light', 'dark'] as const) {
    test(`cards, buttons, toggles, inputs, labels and empty state (${scheme})`, async () => {
      const { context, page } = await openApp(browser, {
        settings: { theme: scheme },
        hash: '#/settings',
        viewport: { width: 760, height: 1200 },
      });
      await page.waitForSelector('.bottom-nav');
      // Static sample markup (no data) of every shared class.
      await page.evaluate(() => {
        document.getElementById('main-content')!.innerHTML = `
          <div class="section-label">Section label</div>
          <div class="card"><div class="section-label">First in card</div><p style="margin:0">A card with some text.</p></div>
          <div class="toggle-group"><button class="toggle-btn active">Active</button><button class="toggle-btn">Toggle</button><button class="toggle-btn">Another</button></div>
          <div class="section-label">Buttons</div>
          <div style="display:flex;gap:10px;flex-wrap:wrap">
            <button class="btn btn-primary">Primary</button><button class="btn btn-secondary">Secondary</button>
            <button class="btn btn-danger">Danger</button><button class="btn btn-primary" disabled>Disabled</button>
            <button class="btn btn-primary btn-loading">Loading</button><button class="btn btn-secondary btn-loading">Loading</button>
          </div>
          <div class="section-label">Inputs</div>
          <input type="text" placeholder="Text input" style="margin-bottom:10px"><input type="date" style="margin-bottom:10px"><textarea placeholder="Notes"></textarea>
          <button class="btn btn-primary btn-block" style="margin-top:14px">Block button</button>
          <div class="disclaimer">Disclaimer block: a small note in secondary text.</div>
          <div class="empty-state"><h2>No observations yet</h2><p>Tap the + button to record your first observation.</p></div>`;
      });
      await page.focus('textarea');
      await page.evaluate(() => document.fonts.ready);
      await screenshot(page, `shell-shared-looks-${scheme}`);
      const btn = await page.$eval('.btn-primary', (b) => {
        const s = getComputedStyle(b);
        return { minHeight: s.minHeight, radius: s.borderRadius, weight: s.fontWeight };
      });
      expect(btn).toEqual({ minHeight: '52px', radius: '999px', weight: '600' });
      expect(await page.$eval('.btn-loading', (b) => getComputedStyle(b).pointerEvents)).toBe('none');
      await context.close();
    });
  }
});

describe('add button', () => {
  const countMutations = (page: Page) =>
    page.evaluate(() => {
      const w = window as unknown as { mutations: number };
      w.mutations = 0;
      new MutationObserver((records) => {
        w.mutations += records.length;
      }).observe(document.getElementById('main-content')!, { childList: true, subtree: true });
    });
  const mutations = (page: Page) => page.evaluate(() => (window as unknown as { mutations: number }).mutations);

  async function addToday(page: Page): Promise<void> {
    await page.click('.fab');
    // New the first time; today is recorded then, and opens in edit mode.
    const sheet = page.getByRole('dialog', { name: /^(New|Edit) Observation$/ });
    await sheet.waitFor();
    await sheet.getByRole('button', { name: 'Save', exact: true }).click();
    await sheet.waitFor({ state: 'detached' });
  }

  test('after saving, the chart is drawn again; the day view is not', async () => {
    const { context, page } = await openApp(browser, { now: '2025-03-10T09:00:00', hash: '#/day/2025-03-10' });
    await page.waitForTimeout(300);
    await countMutations(page);
    await addToday(page);
    await page.waitForTimeout(300);
    expect(await mutations(page)).toBe(0);

    await page.evaluate(() => {
      location.hash = '#/chart';
    });
    await page.waitForTimeout(300);
    await countMutations(page);
    await addToday(page);
    await expect.poll(() => mutations(page)).toBeGreaterThan(0);
    await context.close();
  });
});
