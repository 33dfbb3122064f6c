// @vitest-environment happy-dom
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { feedbackForm } from './settings-feedback-form';

beforeEach(() => document.body.replaceChildren());
afterEach(() => vi.unstubAllGlobals());

function open(answer: () => Promise<Response>) {
  const fetch = vi.fn((_url: string, _init: RequestInit) => answer());
  vi.stubGlobal('fetch', fetch);
  const close = vi.fn();
  const box = feedbackForm({ name: 'Ann', email: 'ann@example.org', close });
  document.body.append(box);
  const q = <T extends Element>(selector: string) => box.querySelector<T>(selector)!;
  return { fetch, close, q, send: q<HTMLButtonElement>('#feedback-send'), error: q<HTMLElement>('#feedback-error') };
}

test('an empty message asks for one and sends nothing', async () => {
  const { fetch, q, send, error } = open(async () => new Response(null, { status: 204 }));
  q<HTMLTextAreaElement>('#feedback-message').value = '   \n ';
  send.click();
  expect(error.textContent).toBe('Please enter a message.');
  expect(document.activeElement).toBe(q('#feedback-message'));
  expect(fetch).not.toHaveBeenCalled();
});

test('sends the trimmed fields, then closes with a toast', async () => {
  const { fetch, close, q, send } = open(async () => new Response(null, { status: 204 }));
  q<HTMLInputElement>('#feedback-name').value = '  ';
  q<HTMLTextAreaElement>('#feedback-message').value = '  The chart is great \n';
  send.click();
  await vi.waitFor(() => expect(close).toHaveBeenCalled());
  expect(JSON.parse(fetch.mock.calls[0]![1]!.body as string)).toEqual({ message: 'The chart is great', email: 'ann@example.org' });
  expect(document.querySelector('.toast')?.textContent).toBe('Feedback sent — thank you!');
});

test.each([
  ["the service's message", async () => new Response('{"error":"Too many messages"}', { status: 429 }), 'Too many messages'],
  ['the default', async () => new Response('oops', { status: 500 }), 'Feedback send failed'],
  [
    'a failure without a message',
    async () => {
      throw new Error('');
    },
    'Could not send feedback',
  ],
])('a failed send shows %s and lets her try again', async (_name, answer, text) => {
  const { close, q, send, error } = open(answer);
  q<HTMLTextAreaElement>('#feedback-message').value = 'hello';
  send.click();
  expect([send.disabled, send.textContent]).toEqual([true, 'Sending…']);
  await vi.waitFor(() => expect(error.textContent).toBe(text));
  expect([send.disabled, send.textContent]).toEqual([false, 'Send']);
  expect(close).not.toHaveBeenCalled();
});
