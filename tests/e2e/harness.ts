import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { expect, inject } from 'vitest';
import type { Observation, Settings } from '../../web/core/records';
import { appVersion } from '../../vite.config';

export const baseUrl = (): string => inject('baseUrl');

const CHROMIUM_ARGS = [
  '--headless=new',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

export interface AppOptions {
  /** Window size; default 1100 x 820 like the desktop window. */
  viewport?: { width: number; height: number };
  /** Colour scheme the page sees as the system preference. */
  colorScheme?: 'light' | 'dark';
  /**
   * Per-origin stored keys to set before the app starts; the disclaimer is
   * dismissed unless given false, and analytics is declined (no consent banner)
   * unless "cookieConsent" is given here.
   */
  storage?: Record<string, string>;
  disclaimerDismissed?: boolean;
  /** Observations and settings written to the database before the app starts. */
  observations?: Observation[];
  settings?: Partial<Settings>;
  /** Fragment to open, e.g. "#/calendar". */
  hash?: string;
  /** Fixed clock (local time), e.g. "2025-03-10T09:00:00". */
  now?: string;
  /**
   * Install Playwright's fake timers before the app loads (starting at `now`
   * when given), so tests move time with `page.clock.runFor(ms)`.
   */
  clock?: boolean;
  /** Keep the offline worker from registering (its precaching would blur memory figures). */
  blockServiceWorkers?: boolean;
  /** A settings record written exactly as given (no defaults merged), e.g. to test odd stored values. */
  rawSettings?: Record<string, unknown>;
  /** Where the app is served; default the preview server (the service serves it too). */
  origin?: string;
  /** The browser's (the system's) language; default "en-US". */
  locale?: string;
}

/** A fresh browser context (empty storage) with the app loaded and started. */
export async function openApp(browser: Browser, options: AppOptions = {}): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1100, height: 820 },
    colorScheme: options.colorScheme ?? 'light',
    timezoneId: 'America/New_York',
    locale: options.locale ?? 'en-US',
    serviceWorkers: options.blockServiceWorkers ? 'block' : 'allow',
  });
  const page = await context.newPage();
  if (options.clock) await page.clock.install(options.now ? { time: new Date(options.now) } : {});
  else if (options.now) await page.clock.setFixedTime(new Date(options.now));
  const origin = options.origin ?? baseUrl();
  const storage = { ...(options.storage ?? {}) };
  if (options.disclaimerDismissed !== false) storage.disclaimerDismissed ??= '1';
  storage.cookieConsent ??= 'declined';

  // Seed storage on a blank page of the same origin before the app's first start.
  await page.route(`${origin}/__seed`, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>seed</title>' }));
  await page.goto(`${origin}/__seed`);
  await page.evaluate(
    async ({ storage, observations, settings, rawSettings }) => {
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      if (!observations.length && !settings && !rawSettings) return;
      await new Promise<void>((resolveOpen, reject) => {
        const req = indexedDB.open('Dayledger', 10);
        req.onupgradeneeded = () => {
          const idb = req.result;
          const obs = idb.createObjectStore('observations', { keyPath: 'id', autoIncrement: true });
          obs.createIndex('date', 'date', { unique: true });
          obs.createIndex('cycleId', 'cycleId');
          idb.createObjectStore('cycles', { keyPath: 'id', autoIncrement: true }).createIndex('startDate', 'startDate');
          idb.createObjectStore('settings', { keyPath: 'id' });
        };
        req.onerror = () => reject(req.error);
        req.onsuccess = () => {
          const idb = req.result;
          const tx = idb.transaction(['observations', 'settings'], 'readwrite');
          for (const o of observations) tx.objectStore('observations').add(o);
          if (settings) tx.objectStore('settings').put({ id: 1, defaultView: 'chart', ...settings });
          if (rawSettings) tx.objectStore('settings').put(rawSettings);
          tx.oncomplete = () => {
            idb.close();
            resolveOpen();
          };
          tx.onerror = () => reject(tx.error);
        };
      });
    },
    { storage, observations: options.observations ?? [], settings: options.settings, rawSettings: options.rawSettings },
  );
  await page.unroute(`${origin}/__seed`);
  await page.goto(`${origin}/${options.hash ?? ''}`);
  // The layout is painted before the database opens; the views come once the router runs.
  await page.waitForSelector('#main-content:not([aria-busy])', { state: 'attached' });
  return { context, page };
}

const shotDir = resolve(import.meta.dirname, 'screenshots');

/** Saves a full-page screenshot under tests/e2e/screenshots/ for looking at. */
export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(shotDir, { recursive: true });
  const path = resolve(shotDir, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

const bundles = new Map<string, Promise<string>>();

/**
 * Bundles one front-end module (with its imports, CSS left out) into a single
 * ES module text. The bundle has its own copy of the message catalogue, so it
 * installs the English texts before the module runs.
 */
function bundleModule(entry: string): Promise<string> {
  let bundle = bundles.get(entry);
  if (!bundle) {
    bundle = (async () => {
      const { build } = await import('vite');
      const root = resolve(import.meta.dirname, '../..');
      const wrapper = 'english-entry';
      const out = await build({
        plugins: [
          {
            name: 'english-entry',
            // Vite's library mode hands the entry over as a path under the root.
            resolveId: (id) => (id.endsWith(wrapper) ? `\0${wrapper}` : undefined),
            load: (id) =>
              id === `\0${wrapper}`
                ? [
                    `import { setMessages } from ${JSON.stringify(resolve(root, 'web/core/i18n.ts'))};`,
                    `import english from ${JSON.stringify(resolve(root, 'web/core/messages/en.ts'))};`,
                    `setMessages('en', english);`,
                    `export * from ${JSON.stringify(resolve(root, entry))};`,
                  ].join('\n')
                : undefined,
          },
        ],
        configFile: false,
        define: { __TESSARY_VERSION__: JSON.stringify(appVersion) },
        logLevel: 'silent',
        root,
        build: {
          write: false,
          minify: false,
          emptyOutDir: false,
          lib: { entry: wrapper, formats: ['es'], fileName: 'module' },
          rollupOptions: { output: { inlineDynamicImports: true } },
        },
      });
      const outputs = (Array.isArray(out) ? out : [out]) as { output: { type: string; code?: string }[] }[];
      const chunk = outputs.flatMap((o) => o.output).find((o) => o.type === 'chunk');
      if (!chunk?.code) throw new Error(`bundling ${entry} produced no code`);
      return chunk.code;
    })();
    bundles.set(entry, bundle);
  }
  return bundle;
}

/**
 * Loads a front-end module into the page as `window[name]`, e.g.
 * `await exposeModule(page, 'web/data/observations.ts', 'obs')` then
 * `page.evaluate(() => (window as any).obs.ObservationService.getAll())`.
 * It runs beside the app's own copy, on the same database and storage.
 */
export async function exposeModule(page: Page, entry: string, name: string): Promise<void> {
  const code = await bundleModule(entry);
  // Passed as text: the test runner would otherwise rewrite the dynamic import.
  await page.evaluate(`(async () => {
    const url = URL.createObjectURL(new Blob([${JSON.stringify(code)}], { type: 'text/javascript' }));
    window[${JSON.stringify(name)}] = await import(url);
    URL.revokeObjectURL(url);
  })()`);
}

/** Every record of a table of the app's database, read from the page (observations ordered by date). */
export function storedRecords<T = Record<string, unknown>>(page: Page, table: 'observations' | 'cycles' | 'settings'): Promise<T[]> {
  return page.evaluate(
    (table) =>
      new Promise<T[]>((resolveAll, reject) => {
        const req = indexedDB.open('Dayledger');
        req.onerror = () => reject(req.error);
        req.onsuccess = () => {
          const store = req.result.transaction(table).objectStore(table);
          const all = table === 'observations' ? store.index('date').getAll() : store.getAll();
          all.onerror = () => reject(all.error);
          all.onsuccess = () => {
            req.result.close();
            resolveAll(all.result as T[]);
          };
        };
      }),
    table,
  );
}

/**
 * Runs a test body on a fresh app in its own context, then fails the test on
 * any uncaught page error and closes the context.
 */
export async function withApp(browser: Browser, options: AppOptions, run: (page: Page) => Promise<void>): Promise<void> {
  const { context, page } = await openApp(browser, options);
  const errors: string[] = [];
  page.on('pageerror', (err) => errors.push(err.message));
  try {
    await run(page);
    expect(errors).toEqual([]);
  } finally {
    await context.close();
  }
}
