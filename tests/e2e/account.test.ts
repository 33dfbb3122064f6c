import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { exposeModule, launchBrowser, openApp, screenshot } from './harness';
import { startService, type RunningService } from './service';

// The account states, with the real service, its cookie and its mails.
let browser: Browser;
let service: RunningService;
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  [browser, service] = await Promise.all([launchBrowser(), startService()]);
});
afterAll(async () => {
  for (const c of contexts) await c.close().catch(() => {});
  await browser?.close();
  await service?.stop();
});

type Entry = typeof import('./account-entry');
let accountCount = 0;

async function device(): Promise<Page> {
  const { context, page } = await openApp(browser, { origin: service.origin });
  contexts.push(context);
  await exposeModule(page, 'tests/e2e/account-entry.ts', 't');
  return page;
}

function run<A, R>(page: Page, fn: (t: Entry, arg: A) => Promise<R>, arg?: A): Promise<R> {
  return page.evaluate(
    ([source, arg]) => new Function('t', 'arg', `return (${source})(t, arg)`)((window as unknown as { t: Entry }).t, arg),
    [fn.toString(), arg] as const,
  ) as Promise<R>;
}

async function signedInDevice(): Promise<{ page: Page; email: string; password: string }> {
  const page = await device();
  const account = { email: `state-test-${++accountCount}@example.org`, password: 'first long password' };
  await run(page, (t, a) => t.AuthClient.register('Ana', a.email, a.password), account);
  return { page, ...account };
}

/** Reloads the app (a new start) and waits for its views. */
async function restart(page: Page): Promise<void> {
  await page.reload();
  await page.waitForSelector('#main-content:not([aria-busy])', { state: 'attached' });
  await exposeModule(page, 'tests/e2e/account-entry.ts', 't');
}

const stored = (page: Page) =>
  page.evaluate(() => ({
    authExpected: localStorage.getItem('authExpected'),
    lastAccountEmail: localStorage.getItem('lastAccountEmail'),
    hasKey: localStorage.getItem('e2eKey') !== null,
  }));
/** The requests the page sends to `path`, as they go out. */
function requestsTo(page: Page, path: string): string[] {
  const seen: string[] = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === path) seen.push(request.method());
  });
  return seen;
}

const badge = (page: Page) => page.locator('.header-account').evaluate((el) => ((el as HTMLElement).hidden ? null : el.textContent));

describe('account states against the real service', () => {
  test('signed in: a new start is signed in with the stored key and shows the badge', async () => {
    const { page, email } = await signedInDevice();
    await restart(page);
    expect(await badge(page)).toBe(email);
    expect(await stored(page)).toEqual({ authExpected: '1', lastAccountEmail: email, hasKey: true });
  });

  test('start without network: signed out, key and remembered account kept; back online a check signs in again', async () => {
    const { page, email } = await signedInDevice();
    await page.route('**/api/auth/me', (route) => route.abort('internetdisconnected'));
    await restart(page);
    expect(await badge(page)).toBeNull();
    expect(await page.locator('#auth-reminder-banner').count()).toBe(0);
    expect(await stored(page)).toEqual({ authExpected: '1', lastAccountEmail: email, hasKey: true });
    await page.unroute('**/api/auth/me');
    expect(await run(page, async (t) => (await t.AuthClient.checkAuth()).loggedIn)).toBe(true);
    expect((await stored(page)).hasKey).toBe(true);
  });

  test('a reset from the mail ends the other session, changes the key, and the old sealed copy no longer opens', async () => {
    const { page: a, email } = await signedInDevice();
    await run(a, (t) => t.db.observations.add({ date: '2026-01-05', bleeding: 'H', updatedAt: '2026-01-05T08:00:00.000Z' }));
    await run(a, (t) => t.syncService.upload(0));
    const oldKey = await a.evaluate(() => localStorage.getItem('e2eKey'));

    const b = await device();
    await run(b, (t, e) => t.AuthClient.forgotPassword(e), email);
    await b.goto(await service.mailLink(email, 'reset-password'));
    await b.locator('input[placeholder="New password (min 8 characters)"]').fill('second long password');
    await b.locator('input[placeholder="Confirm new password"]').fill('second long password');
    await b.getByRole('button', { name: 'Reset Password' }).click();
    await b.getByText('Password reset successfully! Redirecting...').waitFor();
    await b.waitForURL(/#\/settings$/);
    await exposeModule(b, 'tests/e2e/account-entry.ts', 't');
    const newKey = await b.evaluate(() => localStorage.getItem('e2eKey'));
    expect(newKey).not.toBeNull();
    expect(newKey).not.toBe(oldKey);
    // The same salt with the new password: the copy sealed under the old key is refused by the cipher.
    await run(b, (t) => t.AuthClient.checkAuth());
    await expect(run(b, (t) => t.syncService.mergeWithServer())).rejects.toThrow(/sealed with a different password/);
    expect(await run(b, (t) => t.db.observations.count())).toBe(0);

    // Device A's session ended with the reset: its next start is signed out by the service, key gone, account remembered.
    await restart(a);
    expect(await run(a, async (t) => ({ state: t.AuthClient.state }))).toEqual({ state: { loggedIn: false } });
    expect(await stored(a)).toEqual({ authExpected: '1', lastAccountEmail: email, hasKey: false });
    expect(await badge(a)).toBeNull();
    // The reminder names the remembered account, right under the header; dismissed, it stays away until the window closes.
    const banner = a.locator('#auth-reminder-banner');
    expect(await banner.locator('.auth-banner-text').textContent()).toBe(
      `You’re signed out. Changes to ${email} aren’t being backed up or synced.`,
    );
    expect(await a.evaluate(() => document.querySelector('.header')?.nextElementSibling?.id)).toBe('auth-reminder-banner');
    await banner.getByRole('button', { name: 'Dismiss' }).click();
    expect(await banner.count()).toBe(0);
    await restart(a);
    expect(await a.locator('#auth-reminder-banner').count()).toBe(0);
  });

  test('explicit sign-out: the cookie ends, the remembered e-mail stays, nothing expected', async () => {
    const { page, email } = await signedInDevice();
    await run(page, (t) => t.AuthClient.logout());
    expect(await stored(page)).toEqual({ authExpected: null, lastAccountEmail: email, hasKey: false });
    await restart(page);
    expect(await run(page, async (t) => t.AuthClient.state.loggedIn)).toBe(false);
    expect(await page.locator('#auth-reminder-banner').count()).toBe(0);
  });

  test('a reset whose answer lacks id reports success but leaves the device signed out', async () => {
    const { email } = await signedInDevice();
    const b = await device();
    await run(b, (t, e) => t.AuthClient.forgotPassword(e), email);
    await b.route('**/api/auth/reset-password', async (route) => {
      const answer = await route.fetch();
      const { id: _id, ...rest } = await answer.json();
      await route.fulfill({ response: answer, json: rest });
    });
    await b.goto(await service.mailLink(email, 'reset-password'));
    await b.locator('input[placeholder="New password (min 8 characters)"]').fill('third long password');
    await b.locator('input[placeholder="Confirm new password"]').fill('third long password');
    await b.getByRole('button', { name: 'Reset Password' }).click();
    await b.getByText('Password reset successfully! Redirecting...').waitFor();
    expect(await stored(b)).toEqual({ authExpected: null, lastAccountEmail: null, hasKey: false });
  });

  test('Enter in the new-password form sets the password once', async () => {
    const { email } = await signedInDevice();
    const b = await device();
    await run(b, (t, e) => t.AuthClient.forgotPassword(e), email);
    const resets = requestsTo(b, '/api/auth/reset-password');
    await b.goto(await service.mailLink(email, 'reset-password'));
    await b.locator('input[placeholder="New password (min 8 characters)"]').fill('enter long password');
    await b.locator('input[placeholder="Confirm new password"]').fill('enter long password');
    await b.locator('input[placeholder="Confirm new password"]').press('Enter');
    await b.keyboard.press('Enter');
    await b.getByText('Password reset successfully! Redirecting...').waitFor();
    expect(resets).toHaveLength(1);
  });

  test('a verification link opened in a fresh browser shows the result, then the first-run disclaimer', async () => {
    const { page: signedIn, email } = await signedInDevice();
    const link = await service.mailLink(email, 'verify-email');
    const context = await browser.newContext({ viewport: { width: 1100, height: 820 }, timezoneId: 'America/New_York', locale: 'en-US' });
    contexts.push(context);
    const page = await context.newPage();
    await page.goto(link);
    const result = page.getByText('Email verified successfully! Redirecting...');
    await result.waitFor();
    // Nothing lies over the result: what the pointer reaches at its middle is the result itself.
    expect(
      await result.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
      }),
    ).toBe(true);
    expect(await page.locator('#disclaimer-modal').count()).toBe(0);
    await screenshot(page, 'verify-email-fresh-browser');
    // On to the settings; the disclaimer is not skipped, only held back until then.
    await page.waitForURL(/#\/settings$/);
    await page.locator('#disclaimer-modal').waitFor();
    await screenshot(page, 'verify-email-fresh-browser-then-disclaimer');
    await page.getByRole('button', { name: 'I Understand' }).click();
    expect(await page.evaluate(() => localStorage.getItem('disclaimerDismissed'))).toBe('1');
    expect(await run(signedIn, async (t) => (await t.AuthClient.checkAuth()).emailVerified)).toBe(true);
  });

  test("the verification mail's link confirms the address", async () => {
    const { page, email } = await signedInDevice();
    await page.goto(await service.mailLink(email, 'verify-email'));
    await page.getByText('Email verified successfully! Redirecting...').waitFor();
    await exposeModule(page, 'tests/e2e/account-entry.ts', 't');
    expect(await run(page, async (t) => (await t.AuthClient.checkAuth()).emailVerified)).toBe(true);
    // A used link fails with the service's text.
    await page.goto(`${service.origin}/`);
    await page.goto(await service.mailLink(email, 'verify-email'));
    await expect.poll(() => page.locator('.card p').textContent()).not.toBe('Verifying your email...');
    expect(await page.locator('.card p').textContent()).not.toContain('successfully');
  });
});

describe("the settings view's account cards", () => {
  test('Enter in a field creates the account in create mode and signs in otherwise, once per press of the form', async () => {
    const page = await device();
    await page.goto(`${service.origin}/#/settings`);
    const account = page.locator('.card', { has: page.locator('.section-label', { hasText: /^Account$/ }) });
    const password = account.getByLabel('Password', { exact: true });
    await account.getByRole('button', { name: 'Create Account' }).click();
    const email = `enter-${++accountCount}@example.org`;
    await account.getByLabel('First name').fill('Rosa');
    await account.getByLabel('Email').fill(email);
    await password.fill('enter long password');
    await account.getByLabel('Confirm password').fill('enter long password');
    await account.getByLabel('Confirm password').press('Enter');
    await page.locator('.header-account:not([hidden])').waitFor();
    expect(await badge(page)).toBe(email);

    await account.getByRole('button', { name: 'Sign Out' }).click();
    await expect.poll(() => badge(page)).toBeNull();
    // The same checks as the button's: an empty password is refused without a request.
    const logins = requestsTo(page, '/api/auth/login');
    await password.press('Enter');
    await expect.poll(() => account.locator('p').allTextContents()).toContain('Email and password are required');
    await password.fill('wrong password here');
    await password.press('Enter');
    await expect.poll(() => account.locator('p').allTextContents()).toContain('Incorrect email or password');
    await password.fill('enter long password');
    await password.press('Enter');
    await page.keyboard.press('Enter');
    await page.locator('.header-account:not([hidden])').waitFor();
    expect(await badge(page)).toBe(email);
    expect(logins).toHaveLength(2);
    expect(page.url()).toBe(`${service.origin}/#/settings`);
  });

  test('create an account from the form, make a share link, sign out, sign back in', async () => {
    const page = await device();
    await page.goto(`${service.origin}/#/settings`);
    const account = page.locator('.card', { has: page.locator('.section-label', { hasText: /^Account$/ }) });
    await account.getByRole('button', { name: 'Create Account' }).click();
    await account.getByRole('button', { name: 'Create Account' }).click();
    await expect
      .poll(() => account.locator('p[hidden]:not([hidden]), p:not([hidden])').allTextContents())
      .toContain('Enter your first name to create an account');
    const email = `form-${++accountCount}@example.org`;
    await account.getByLabel('First name').fill('Rosa');
    await account.getByLabel('Email').fill(email);
    await account.getByLabel('Password', { exact: true }).fill('form long password');
    await account.getByLabel('Confirm password').fill('form long password');
    await account.getByRole('button', { name: 'Create Account' }).click();
    await page.locator('.header-account:not([hidden])').waitFor();
    expect(await badge(page)).toBe(email);
    await account.getByText('Email not verified. Check your inbox for a verification link.').waitFor();

    const sharing = page.locator('.card', { has: page.locator('.section-label', { hasText: 'Provider Sharing' }) });
    await sharing.getByRole('button', { name: 'Generate Share Link' }).click();
    await expect
      .poll(() => sharing.locator('input').inputValue())
      .toMatch(new RegExp(`^${service.origin}/shared/[A-Za-z0-9_-]+#[A-Za-z0-9+/]{43}=$`));

    await account.getByRole('button', { name: 'Sign Out' }).click();
    await expect.poll(() => badge(page)).toBeNull();
    expect(await page.locator('#auth-reminder-banner').count()).toBe(0);
    expect(await account.getByLabel('Email').inputValue()).toBe(email);
    await account.getByLabel('Password', { exact: true }).fill('wrong password here');
    await account.getByRole('button', { name: 'Sign In' }).click();
    await expect.poll(() => account.locator('p').allTextContents()).toContain('Incorrect email or password');
    await account.getByLabel('Password', { exact: true }).fill('form long password');
    await account.getByRole('button', { name: 'Sign In' }).click();
    await page.locator('.header-account:not([hidden])').waitFor();
    await screenshot(page, 'settings-account-signed-in');
  });
});
