/**
 * Devices of one account for browser tests against the real service: each
 * device is a fresh browser context with the app loaded from the service and
 * the account layer exposed as window.t.
 */
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { exposeModule, openApp, type AppOptions } from './harness';

export type Entry = typeof import('./account-entry');

export class Devices {
  private readonly contexts: BrowserContext[] = [];

  constructor(
    private readonly browser: () => Browser,
    private readonly origin: () => string,
  ) {}

  async open(options: Omit<AppOptions, 'origin'> = {}): Promise<Page> {
    const { context, page } = await openApp(this.browser(), { origin: this.origin(), ...options });
    this.contexts.push(context);
    await exposeModule(page, 'tests/e2e/account-entry.ts', 't');
    return page;
  }

  async closeAll(): Promise<void> {
    for (const c of this.contexts.splice(0)) await c.close().catch(() => {});
  }
}

/** Runs a function of the exposed account layer in the page. */
export function run<A, R>(page: Page, fn: (t: Entry, arg: A) => Promise<R>, arg?: A): Promise<R> {
  return page.evaluate(
    ([source, arg]) => new Function('t', 'arg', `return (${source})(t, arg)`)((window as unknown as { t: Entry }).t, arg),
    [fn.toString(), arg] as const,
  ) as Promise<R>;
}
