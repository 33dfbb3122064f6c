import { describe, expect, test, vi } from 'vitest';
import { HashRouter, type RouterHost } from './router';

/** A window stand-in: setting a different hash fires hashchange, like a browser. */
function fakeHost(initial = ''): RouterHost & { location: { hash: string }; sets: number } {
  let hash = initial;
  const listeners: (() => void)[] = [];
  const host = {
    sets: 0,
    location: {
      get hash() {
        return hash;
      },
      set hash(value: string) {
        host.sets++;
        const next = value === '' || value.startsWith('#') ? value : `#${value}`;
        if (next === hash || (next === '#' && hash === '')) return;
        hash = next === '#' ? '' : next;
        queueMicrotask(() => listeners.forEach((l) => l()));
      },
    },
    addEventListener: (_type: 'hashchange', listener: () => void) => listeners.push(listener),
  };
  return host;
}

function appRoutes(host: RouterHost) {
  const calls: [string, Record<string, string>][] = [];
  const router = new HashRouter(host);
  for (const path of ['/', '/chart', '/day/:date', '/reset-password/:token', '/a/:x/b/:y_2', '/odd.path']) {
    router.on(path, (params) => calls.push([path, params]));
  }
  return { router, calls };
}

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

describe('matching', () => {
  test.each([
    ['', '/', {}],
    ['#', '/', {}],
    ['#/', '/', {}],
    ['#/chart', '/chart', {}],
    ['#/day/2025-01-05', '/day/:date', { date: '2025-01-05' }],
    ['#/reset-password/a%20b%2Fc', '/reset-password/:token', { token: 'a%20b%2Fc' }],
    ['#/a/1/b/2', '/a/:x/b/:y_2', { x: '1', y_2: '2' }],
    ['#/odd.path', '/odd.path', {}],
  ])('fragment %j runs %s with %j', (hash, route, params) => {
    const host = fakeHost(hash);
    const { router, calls } = appRoutes(host);
    router.resolve();
    expect(calls).toEqual([[route, params]]);
    expect(host.sets).toBe(0);
  });

  test.each([
    '#/nope',
    '#/chart/',
    '#/chartx',
    '#/day/',
    '#/day/2025-01-05/extra',
    '#/oddXpath',
    '#/(.*)+$',
    `#/${'a'.repeat(100_000)}`,
    '#/day/../../etc',
  ])('fragment %j matches nothing and navigates to "/"', async (hash) => {
    const host = fakeHost(hash);
    const { router, calls } = appRoutes(host);
    router.start();
    expect(calls).toEqual([]);
    await flush();
    expect(host.location.hash).toBe('#/');
    expect(calls).toEqual([['/', {}]]);
  });
});

test('navigate to the current fragment renders nothing; another fragment renders once', async () => {
  const host = fakeHost('#/chart');
  const { router, calls } = appRoutes(host);
  router.start();
  expect(calls).toHaveLength(1);
  router.navigate('/chart');
  await flush();
  expect(calls).toHaveLength(1);
  router.navigate('/day/2025-02-01');
  await flush();
  expect(calls.at(-1)).toEqual(['/day/:date', { date: '2025-02-01' }]);
  expect(calls).toHaveLength(2);
});

test('a handler that throws is logged and does not break routing', async () => {
  const host = fakeHost('#/boom');
  const router = new HashRouter(host);
  const seen: string[] = [];
  router.on('/boom', () => {
    throw new Error('view failed');
  });
  router.on('/', () => seen.push('/'));
  const log = vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(() => router.start()).not.toThrow();
  expect(log).toHaveBeenCalled();
  router.navigate('/');
  await flush();
  expect(seen).toEqual(['/']);
  log.mockRestore();
});
