// @vitest-environment happy-dom
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { showToast } from './toast';

beforeEach(() => {
  vi.useFakeTimers();
  document.body.replaceChildren();
});
afterEach(() => vi.useRealTimers());

const shown = () => [...document.querySelectorAll('#toast-container .toast:not(.toast-leaving)')].map((t) => [t.textContent, t.className]);

test('a repeated toast takes the place of the one shown and stays its full time; others stack', () => {
  const full = 'This day could not be saved because the disk is full.';
  showToast('Sync failed — your data is saved locally', 'error');
  showToast(full, 'error');
  vi.advanceTimersByTime(2000);
  showToast(full, 'error');
  showToast(full, 'error');
  showToast(full, 'success');
  expect(shown()).toEqual([
    ['Sync failed — your data is saved locally', 'toast toast-error'],
    [full, 'toast toast-error'],
    [full, 'toast toast-success'],
  ]);
  // 3 s after the first: the earlier full-disk toast would have left by now; its replacement has not.
  vi.advanceTimersByTime(1500);
  expect(shown().map(([text]) => text)).toEqual([full, full]);
  vi.advanceTimersByTime(2000);
  expect(shown()).toEqual([]);
});

test.each([
  ['error', '', 'Something went wrong. Please try again.'],
  ['error', '   ', 'Something went wrong. Please try again.'],
  ['error', undefined, 'Something went wrong. Please try again.'],
  ['success', '', 'Done.'],
  ['error', 'Could not save image', 'Could not save image'],
] as const)('a %s toast given %j says %j', (type, message, text) => {
  showToast(message as unknown as string, type);
  expect(shown()).toEqual([[text, `toast toast-${type}`]]);
});
