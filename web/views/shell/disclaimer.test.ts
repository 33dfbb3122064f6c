// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { showDisclaimerWhen } from './disclaimer';
import { isMailLinkPath } from './routes';

afterEach(() => {
  document.body.replaceChildren();
  localStorage.clear();
  location.hash = '';
});

const shown = (): boolean => document.querySelector('#disclaimer-modal') !== null;

/** Moves to `path` and tells the page, as a followed link or the router's redirect does. */
function goTo(path: string): void {
  location.hash = path;
  window.dispatchEvent(new HashChangeEvent('hashchange'));
}

describe('which views a mail opens', () => {
  test.each([
    ['/verify-email/abc_-1', true],
    ['/reset-password/abc', true],
    ['/verify-email/', false],
    ['/verify-email/a/b', false],
    ['/settings', false],
    ['/', false],
    ['/day/2025-03-10', false],
    ['/unknown', false],
  ])('%s: %s', (path, fromMail) => {
    expect(isMailLinkPath(path)).toBe(fromMail);
  });
});

describe('the first-run disclaimer on a mail link', () => {
  const notOnMailLink = (): boolean => !isMailLinkPath(location.hash.slice(1) || '/');

  test.each([
    ['/', [], true],
    ['/settings', [], true],
    ['/verify-email/tok', [], false],
    ['/verify-email/tok', ['/settings'], true],
    ['/reset-password/tok', ['/reset-password/other'], false],
    ['/reset-password/tok', ['/reset-password/other', '/calendar'], true],
  ])('opened on %s, then %j: shown %s', (start, moves, expected) => {
    location.hash = start;
    const onDismiss = vi.fn();
    showDisclaimerWhen(notOnMailLink, onDismiss);
    for (const path of moves) goTo(path);
    expect(shown()).toBe(expected);
    expect(onDismiss).not.toHaveBeenCalled();
  });

  test('shown once after leaving, and "I Understand" still stores the answer and runs what follows', () => {
    location.hash = '/verify-email/tok';
    const onDismiss = vi.fn();
    showDisclaimerWhen(notOnMailLink, onDismiss);
    goTo('/settings');
    goTo('/calendar');
    expect(document.querySelectorAll('#disclaimer-modal')).toHaveLength(1);
    document.querySelector<HTMLButtonElement>('#dismiss-disclaimer')!.click();
    goTo('/insights');
    expect(shown()).toBe(false);
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('disclaimerDismissed')).toBe('1');
  });
});
