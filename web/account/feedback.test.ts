import { afterEach, expect, test, vi } from 'vitest';
import { FeedbackClient } from './feedback';

afterEach(() => vi.unstubAllGlobals());

function answering(response: Response) {
  const fetch = vi.fn(async (_url: string, _init: RequestInit) => response);
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

test('sends message, then name and email only when non-empty, as JSON', async () => {
  const fetch = answering(new Response(null, { status: 204 }));
  await FeedbackClient.send({ message: 'The chart, "wide"', name: '', email: 'a@b.org' });
  expect(fetch).toHaveBeenCalledWith('/api/feedback', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: '{"message":"The chart, \\"wide\\"","email":"a@b.org"}',
  });
});

test.each([
  ["the service's error text", new Response('{"error":"Message too long"}', { status: 400 }), 'Message too long'],
  ['an empty error text', new Response('{"error":""}', { status: 500 }), 'Feedback send failed'],
  ['an unreadable body', new Response('<html>Bad gateway</html>', { status: 502 }), 'Feedback send failed'],
  ['a JSON body without error', new Response('[1]', { status: 429 }), 'Feedback send failed'],
])('a failed answer with %s', async (_name, response, message) => {
  answering(response);
  await expect(FeedbackClient.send({ message: 'x' })).rejects.toThrow(new Error(message));
});

test("no network: the transport's error", async () => {
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => {
      throw new TypeError('Failed to fetch');
    }),
  );
  await expect(FeedbackClient.send({ message: 'x' })).rejects.toThrow(new TypeError('Failed to fetch'));
});
