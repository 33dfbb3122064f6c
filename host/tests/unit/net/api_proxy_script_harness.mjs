// Runs the injected proxy script in a bare page-like context under Node and
// checks how it diverts requests. Usage: node api_proxy_script_harness.mjs SCRIPT
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import assert from 'node:assert/strict';

const script = readFileSync(process.argv[2], 'utf8');

function page(href, answer) {
  const url = new URL(href);
  const calls = [];
  const pageCalls = [];
  const context = {
    location: { href, protocol: url.protocol, host: url.host, hostname: url.hostname },
    URL,
    Response,
    // Relative URLs resolve against the page, as in a browser.
    Request: class extends Request {
      constructor(input, init) {
        super(typeof input === 'string' ? new URL(input, href).href : input, init);
      }
    },
    fetch(...args) {
      pageCalls.push(args);
      return Promise.resolve('page fetch');
    },
    __TESSARY__: {
      hostInvoke(command, args) {
        calls.push(JSON.parse(JSON.stringify({ command, args })));
        return typeof answer === 'function' ? answer(args) : Promise.resolve(answer);
      },
    },
  };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(script, context);
  return { context, calls, pageCalls };
}

const ok = { status: 200, statusText: 'OK', headers: { 'content-type': 'application/json' }, body: '{"a":1}' };
const tests = [];
const test = (name, fn) => tests.push([name, fn]);

test('a relative /api/ request becomes api_proxy', async () => {
  const p = page('tessary://localhost/', ok);
  const res = await p.context.fetch('/api/auth/me');
  assert.deepEqual(p.calls, [{ command: 'api_proxy', args: { method: 'GET', path: '/api/auth/me', headers: {}, body: null } }]);
  assert.equal(res.status, 200);
  assert.equal(res.statusText, 'OK');
  assert.equal(res.headers.get('content-type'), 'application/json');
  assert.deepEqual(await res.json(), { a: 1 });
});

test('the query stays, the fragment goes', async () => {
  const p = page('tessary://localhost/#/chart', ok);
  await p.context.fetch('/api/sync/download?since=1&x=%20#frag');
  assert.equal(p.calls[0].args.path, '/api/sync/download?since=1&x=%20');
});

test('other paths and origins go to the page fetch unchanged', async () => {
  const p = page('tessary://localhost/', ok);
  for (const target of ['/apix/me', '/api', '/support', 'https://svc.example.com/api/auth/me', 'tessary://other/api/x']) {
    assert.equal(await p.context.fetch(target, { method: 'GET' }), 'page fetch', target);
  }
  assert.equal(p.calls.length, 0);
  assert.deepEqual(p.pageCalls.map((a) => a[0]), ['/apix/me', '/api', '/support', 'https://svc.example.com/api/auth/me', 'tessary://other/api/x']);
});

test('bodies: none for GET, null for an empty POST, text otherwise; headers in lower case', async () => {
  const p = page('tessary://localhost/', ok);
  await p.context.fetch('/api/auth/logout', { method: 'POST' });
  await p.context.fetch('/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Id': '7' }, body: '{"e":"\u00e9"}' });
  assert.equal(p.calls[0].args.body, null);
  assert.deepEqual(p.calls[1].args, {
    method: 'POST', path: '/api/auth/login', headers: { 'content-type': 'application/json', 'x-id': '7' }, body: '{"e":"\u00e9"}',
  });
});

test('any failure of the host call is "Failed to fetch"', async () => {
  const p = page('tessary://localhost/', () => Promise.reject(new Error('Couldn\'t connect to server')));
  await assert.rejects(p.context.fetch('/api/auth/me'), (e) => e.name === 'TypeError' && e.message === 'Failed to fetch');
});

test('answers without a body by HTTP still build a response', async () => {
  for (const status of [204, 205, 304]) {
    const p = page('tessary://localhost/', { status, statusText: '', headers: {}, body: '' });
    const res = await p.context.fetch('/api/share/revoke', { method: 'POST', body: 'x' });
    assert.equal(res.status, status);
  }
  const p = page('tessary://localhost/', { status: 401, statusText: 'Unauthorized', body: '{}' });
  const res = await p.context.fetch('/api/auth/me');
  assert.equal(res.status, 401);
  assert.equal(res.statusText, 'Unauthorized');
});

test('installs once per page, and only on the app scheme', async () => {
  const p = page('tessary://localhost/', ok);
  const installed = p.context.fetch;
  assert.equal(p.context.__TESSARY_API_PROXY__, true);
  vm.runInContext(script, p.context);
  assert.equal(p.context.fetch, installed);
  const dev = page('http://localhost:5173/', ok);
  assert.equal(dev.context.__TESSARY_API_PROXY__, undefined);
  assert.equal(await dev.context.fetch('/api/auth/me'), 'page fetch');
});

let failed = 0;
for (const [name, fn] of tests) {
  try {
    await fn();
  } catch (e) {
    failed++;
    console.error(`FAIL ${name}: ${e && e.stack}`);
  }
}
process.exit(failed ? 1 : 0);
