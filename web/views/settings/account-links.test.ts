// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { AuthClient } from '../../account/auth';
import { FakeService, jsonAnswer } from '../../account/test-service';
import { renderResetPassword, renderVerifyEmail } from './account-links';

let service: FakeService;
let container: HTMLElement;
beforeEach(() => {
  service = new FakeService();
  container = document.createElement('div');
  document.body.replaceChildren(container);
  location.hash = '#/reset-password/abc';
  AuthClient.state = { loggedIn: false };
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('set-new-password view', () => {
  function fill(password: string, confirm: string): { error: HTMLElement; success: HTMLElement; button: HTMLButtonElement } {
    const [first, second] = container.querySelectorAll('input');
    first!.value = password;
    second!.value = confirm;
    const [error, success] = container.querySelectorAll('p');
    const button = container.querySelector('button')!;
    button.click();
    return { error: error!, success: success!, button };
  }

  test.each([
    ['short', 'short', 'Password must be at least 8 characters'],
    ['long enough', 'long enougH', 'Passwords do not match'],
  ])('%j / %j: %s, nothing sent', (password, confirm, message) => {
    renderResetPassword(container, 'abc');
    const { error, success } = fill(password, confirm);
    expect([error.hidden, error.textContent, success.hidden]).toEqual([false, message, true]);
    expect(service.requests).toEqual([]);
  });

  test('the fields are in a form whose one submit button is Reset Password; a press stays on the page', () => {
    renderResetPassword(container, 'abc');
    const form = container.querySelector('form')!;
    expect([...form.querySelectorAll('input')]).toHaveLength(2);
    expect([...form.querySelectorAll('button[type="submit"]')].map((b) => b.textContent)).toEqual(['Reset Password']);
    const submitted = vi.fn((ev: Event) => ev.defaultPrevented);
    window.addEventListener('submit', submitted);
    fill('short', 'short');
    window.removeEventListener('submit', submitted);
    expect(submitted.mock.results.map((r) => r.value)).toEqual([true]);
  });

  test("the service's refusal shows in the error line and the button comes back", async () => {
    service.on('POST /api/auth/reset-password', () => jsonAnswer({ error: 'This link has expired' }, 400));
    renderResetPassword(container, 'a%2Fb');
    const { error, button } = fill('new password', 'new password');
    expect([button.disabled, button.textContent]).toEqual([true, 'Resetting...']);
    await settle();
    expect([error.textContent, button.disabled, button.textContent]).toEqual(['This link has expired', false, 'Reset Password']);
    expect(JSON.parse(service.requests[0]!.body!)).toEqual({ token: 'a%2Fb', password: 'new password' });
  });

  test('success: the message, then the settings 1.5 s later', async () => {
    service.on('POST /api/auth/reset-password', () => jsonAnswer({ id: '1', email: 'a@b.c', firstName: 'A' }));
    renderResetPassword(container, 'abc');
    const { success, button } = fill('new password', 'new password');
    await settle();
    expect([success.textContent, button.disabled]).toEqual(['Password reset successfully! Redirecting...', true]);
    expect(AuthClient.state.loggedIn).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 1600));
    expect(location.hash).toBe('#/settings');
  });
});

describe('e-mail confirmation view', () => {
  test.each([
    [() => jsonAnswer({ ok: true }), 'Email verified successfully! Redirecting...', 'account-link-status account-link-ok'],
    [
      () => jsonAnswer({ error: 'Verification link is invalid or expired' }, 400),
      'Verification link is invalid or expired',
      'account-link-status account-link-failed',
    ],
  ])('answer %#', async (answer, text, tone) => {
    service.on('POST /api/auth/verify-email', answer);
    renderVerifyEmail(container, 'tok');
    expect(container.querySelector('p')!.textContent).toBe('Verifying your email...');
    await settle();
    const status = container.querySelector('p')!;
    expect(status.textContent).toBe(text);
    expect(status.className).toBe(tone);
  });
});
