/**
 * Test support: a stand-in for the service's HTTP API installed as the
 * global fetch, with a log of every request. Tests give each route an
 * answer; "network" makes the request fail as an unreachable service does.
 * Only tests import this file.
 */
import { vi } from 'vitest';

export interface LoggedRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string | undefined;
}

export type Answer = Response | 'network';
type Route = (request: LoggedRequest) => Answer | Promise<Answer>;

export function jsonAnswer(value: unknown, status = 200): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
}

export function textAnswer(text: string, status: number): Response {
  return new Response(text, { status, headers: { 'Content-Type': 'text/html' } });
}

export class FakeService {
  readonly requests: LoggedRequest[] = [];
  private routes = new Map<string, Route>();

  constructor() {
    vi.stubGlobal('fetch', async (path: string, init: RequestInit = {}) => {
      const headers: Record<string, string> = {};
      for (const [k, v] of Object.entries((init.headers ?? {}) as Record<string, string>)) headers[k] = v;
      const request: LoggedRequest = { method: init.method ?? 'GET', path, headers, body: init.body as string | undefined };
      this.requests.push(request);
      const route = this.routes.get(`${request.method} ${path}`);
      const answer = route ? await route(request) : jsonAnswer({ error: `no route ${request.method} ${path}` }, 404);
      if (answer === 'network') throw new TypeError('Failed to fetch');
      return answer;
    });
  }

  /** Sets the answer of "METHOD /path": a route function or a fixed answer (made afresh per request). */
  on(route: string, answer: Route | (() => Answer)): this {
    this.routes.set(route, answer as Route);
    return this;
  }

  /** The requests made to "METHOD /path". */
  made(route: string): LoggedRequest[] {
    return this.requests.filter((r) => `${r.method} ${r.path}` === route);
  }

  /** A copy store behind /api/sync/upload and /api/sync/download, as the service keeps it. */
  withCopyStore(): { copy: () => Record<string, unknown> | undefined; set: (copy: Record<string, unknown> | undefined) => void } {
    let copy: Record<string, unknown> | undefined;
    let stamp = Date.UTC(2026, 0, 1);
    this.on('POST /api/sync/upload', (r) => {
      const body = JSON.parse(r.body!) as Record<string, unknown>;
      const updatedAt = new Date(stamp++).toISOString();
      copy =
        'encryptedData' in body
          ? { e2e: true, encryptedData: body.encryptedData, updatedAt, shareData: body.shareData }
          : { observations: body.observations, cycles: body.cycles, settings: body.settings ?? null, updatedAt };
      return jsonAnswer({ ok: true, updatedAt });
    });
    this.on('GET /api/sync/download', () => {
      if (!copy) return jsonAnswer({ error: 'No synced data' }, 404);
      const { shareData: _share, ...answer } = copy;
      return jsonAnswer(answer);
    });
    return {
      copy: () => copy,
      set: (c) => {
        copy = c;
      },
    };
  }
}
