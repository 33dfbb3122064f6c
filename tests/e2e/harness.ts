import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { inject } from 'vitest';
import type { Observation, Settings } from '../../web/core/records';

export const baseUrl = (): string => inject('baseUrl');

const CHROMIUM_ARGS = [
  '--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

export interface AppOptions {
  /** Window size; default 1100 x 820 like the desktop window. */
  viewport?: { width: number; height: number };
  /** Colour scheme the page sees as the system preference. */
  colorScheme?: 'light' | 'dark';
  /** Per-origin stored keys to set before the app starts; the disclaimer is dismissed unless given false. */
  storage?: Record<string, string>;
  disclaimerDismissed?: boolean;
  /** Observations and settings written to the database before the app starts. */
  observations?: Observation[];
  settings?: Partial<Settings>;
  /** Fragment to open, e.g. "#/calendar". */
  hash?: string;
  /** Fixed clock (local time), e.g. "2025-03-10T09:00:00". */
  now?: string;
}

/** A fresh browser context (empty storage) with the app loaded and started. */
export async function openApp(browser: Browser, options: AppOptions = {}): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1100, height: 820 },
    colorScheme: options.colorScheme ?? 'light',
    timezoneId: 'America/New_York',
    locale: 'en-US',
  });
  const page = await context.newPage();
  if (options.now) await page.clock.setFixedTime(new Date(options.now));
  const storage = { ...(options.storage ?? {}) };
  if (options.disclaimerDismissed !== false) storage.disclaimerDismissed ??= '1';

  // Seed storage on a blank page of the same origin before the app's first start.
  await page.route(`${baseUrl()}/__seed`, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>seed</title>' }));
  await page.goto(`${baseUrl()}/__seed`);
  await page.evaluate(
    async ({ storage, observations, settings }) => {
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      if (!observations.length && !settings) return;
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
          tx.oncomplete = () => { idb.close(); resolveOpen(); };
          tx.onerror = () => reject(tx.error);
        };
      });
    },
    { storage, observations: options.observations ?? [], settings: options.settings },
  );
  await page.unroute(`${baseUrl()}/__seed`);
  await page.goto(`${baseUrl()}/${options.hash ?? ''}`);
  await page.waitForSelector('#main-content', { state: 'attached' });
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
