// The development server of `make dev`: hot reload, and /api passed to the local service.
import { createServer as createHttpServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { resolve } from 'node:path';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

const root = resolve(import.meta.dirname, '..');
let service: Server;
let dev: ViteDevServer;
let origin: string;
const seen: string[] = [];

beforeAll(async () => {
  // Stands in for `make serve`: records each request and sets the service's sign-in cookie.
  service = createHttpServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.setHeader('set-cookie', 'tessary_session=abc; Path=/; Max-Age=60; HttpOnly; Secure; SameSite=Strict');
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify({ path: req.url }));
  });
  await new Promise<void>((done) => service.listen(0, '127.0.0.1', done));
  process.env.TESSARY_API_ORIGIN = `http://127.0.0.1:${(service.address() as AddressInfo).port}`;
  // Port 0: a free port, so a developer's own `make dev` can keep running.
  dev = await createServer({ configFile: resolve(root, 'vite.config.ts'), server: { port: 0, strictPort: false }, logLevel: 'silent' });
  await dev.listen();
  origin = dev.resolvedUrls!.local[0]!.replace(/\/$/, '');
}, 60_000);

afterAll(async () => {
  await dev?.close();
  service?.close();
  delete process.env.TESSARY_API_ORIGIN;
});

describe('development server', () => {
  it('serves the app page with the hot-reload client', async () => {
    const page = await (await fetch(`${origin}/`)).text();
    expect(page).toContain('/@vite/client');
    const entry = /<script type="module" src="([^"]+main\.ts)"/.exec(page)?.[1];
    expect(entry).toBeDefined();
    const script = await fetch(`${origin}${entry}`);
    expect(script.status).toBe(200);
    expect(await script.text()).toContain('import');
  });

  it('passes /api to the service, and its cookie loses only the Secure flag', async () => {
    const answer = await fetch(`${origin}/api/auth/me?x=1`);
    expect(await answer.json()).toEqual({ path: '/api/auth/me?x=1' });
    expect(seen).toContain('GET /api/auth/me?x=1');
    expect(answer.headers.getSetCookie()).toEqual(['tessary_session=abc; Path=/; Max-Age=60; HttpOnly; SameSite=Strict']);
  });

  it('serves the stand-alone privacy page with its policy filled in', async () => {
    const page = await (await fetch(`${origin}/privacy/`)).text();
    expect(page).toContain('13. Contact');
    expect(page).not.toContain('<!-- privacy-policy -->');
  });
});
