import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { nodeVectors, PASSWORD, SALT } from './crypto-vectors';
import { FakeService, jsonAnswer, textAnswer } from './test-service';
import { installMemoryStorage, type MemoryStorage } from '../data/test-storage';

type Auth = typeof import('./auth');
let auth: Auth;
let service: FakeService;
let local: MemoryStorage;
let notices: [string, string][];

const ACCOUNT = { id: '42', email: 'ana@example.org', firstName: 'Ana', emailVerified: false };

/** Fresh module state: signed out, no key held, flag false; the English catalogue installed again. */
async function freshAuth(): Promise<Auth> {
  vi.resetModules();
  (await import('../core/i18n')).setMessages('en', (await import('../core/messages/en')).default);
  return import('./auth');
}

beforeEach(async () => {
  ({ local } = installMemoryStorage());
  service = new FakeService();
  auth = await freshAuth();
  await import('./sync'); // gives the first merge after registering
  notices = [];
  (await import('./notify')).setNotifier((m, k) => notices.push([m, k]));
});
afterEach(() => vi.unstubAllGlobals());

const stored = () => Object.fromEntries(local.map);

describe('the sign-in check', () => {
  // Only the service saying the session is gone (401, 403) discards the key; anything else is being offline.
  test.each<[string, () => Response | 'network', { loggedIn: boolean; byServer: boolean; keyKept: boolean; offline: boolean }]>([
    ['signed in', () => jsonAnswer(ACCOUNT), { loggedIn: true, byServer: false, keyKept: true, offline: false }],
    [
      'refused (401)',
      () => jsonAnswer({ error: 'Not signed in' }, 401),
      { loggedIn: false, byServer: true, keyKept: false, offline: false },
    ],
    ['forbidden (403)', () => jsonAnswer({ error: 'Forbidden' }, 403), { loggedIn: false, byServer: true, keyKept: false, offline: false }],
    [
      'server error (500), not JSON',
      () => textAnswer('<h1>oops</h1>', 500),
      { loggedIn: false, byServer: false, keyKept: true, offline: true },
    ],
    [
      'unavailable (503)',
      () => jsonAnswer({ error: 'Maintenance' }, 503),
      { loggedIn: false, byServer: false, keyKept: true, offline: true },
    ],
    [
      'too many requests (429)',
      () => jsonAnswer({ error: 'Slow down' }, 429),
      { loggedIn: false, byServer: false, keyKept: true, offline: true },
    ],
    ['no network', () => 'network', { loggedIn: false, byServer: false, keyKept: true, offline: true }],
    ['success that is not JSON', () => textAnswer('<html>', 200), { loggedIn: false, byServer: false, keyKept: true, offline: true }],
    ['success that is not an object', () => jsonAnswer([ACCOUNT]), { loggedIn: false, byServer: false, keyKept: true, offline: true }],
  ])('%s', async (_name, answer, expected) => {
    local.setItem('e2eKey', nodeVectors().keyBase64);
    local.setItem('authExpected', '1');
    local.setItem('lastAccountEmail', 'old@example.org');
    let ended = 0;
    auth.onSessionEnded(() => ended++);
    service.on('GET /api/auth/me', answer);
    const state = await auth.AuthClient.checkAuth();
    expect(state.loggedIn).toBe(expected.loggedIn);
    expect(auth.isSignedOutByServer()).toBe(expected.byServer);
    expect(local.getItem('e2eKey') !== null).toBe(expected.keyKept);
    expect(auth.isOffline()).toBe(expected.offline);
    expect(ended).toBe(0); // at start-up the banner alone tells her
    // The remembered account stays in every case; a success renews it.
    expect(local.getItem('authExpected')).toBe('1');
    expect(local.getItem('lastAccountEmail')).toBe(expected.loggedIn ? ACCOUNT.email : 'old@example.org');
    if (expected.loggedIn)
      expect(state).toEqual({ loggedIn: true, email: 'ana@example.org', firstName: 'Ana', userId: '42', emailVerified: false });
    else expect(state).toEqual({ loggedIn: false });
  });

  test('a device signed in stays signed in, key kept, when a later check cannot reach the service; a later 401 tells the listeners', async () => {
    local.setItem('e2eKey', nodeVectors().keyBase64);
    let ended = 0;
    auth.onSessionEnded(() => ended++);
    service.on('GET /api/auth/me', () => jsonAnswer(ACCOUNT));
    await auth.AuthClient.checkAuth();
    for (const answer of [() => 'network' as const, () => jsonAnswer({ error: 'Maintenance' }, 503)]) {
      service.on('GET /api/auth/me', answer);
      expect((await auth.AuthClient.checkAuth()).loggedIn).toBe(true);
      expect(auth.isOffline()).toBe(true);
      expect(local.getItem('e2eKey')).not.toBeNull();
    }
    expect(ended).toBe(0);
    service.on('GET /api/auth/me', () => jsonAnswer({ error: 'Not signed in' }, 401));
    expect((await auth.AuthClient.checkAuth()).loggedIn).toBe(false);
    expect(ended).toBe(1);
    expect(local.getItem('e2eKey')).toBeNull();
  });

  test('a later successful check restores the signed-in state with the kept key and clears the flag', async () => {
    service.on('GET /api/auth/me', () => jsonAnswer({}, 401));
    await auth.AuthClient.checkAuth();
    expect(auth.isSignedOutByServer()).toBe(true);
    local.setItem('e2eKey', nodeVectors().keyBase64);
    service.on('GET /api/auth/me', () => 'network' as const);
    await auth.AuthClient.checkAuth();
    expect(auth.isSignedOutByServer()).toBe(false);
    service.on('GET /api/auth/me', () => jsonAnswer(ACCOUNT));
    expect((await auth.AuthClient.checkAuth()).loggedIn).toBe(true);
    expect(local.getItem('e2eKey')).toBe(nodeVectors().keyBase64);
  });
});

describe('sign-in, registration and reset', () => {
  test('login sends the fields as typed, derives the key from the salt and remembers the account', async () => {
    service.on('POST /api/auth/login', () => jsonAnswer({ ...ACCOUNT, encryptionSalt: SALT }));
    await auth.AuthClient.login('ana@example.org', PASSWORD);
    const [request] = service.made('POST /api/auth/login');
    expect(request!.body).toBe(JSON.stringify({ email: 'ana@example.org', password: PASSWORD }));
    expect(request!.headers['Content-Type']).toBe('application/json');
    expect(auth.AuthClient.state).toEqual({
      loggedIn: true,
      email: 'ana@example.org',
      firstName: 'Ana',
      userId: '42',
      emailVerified: false,
    });
    expect(stored()).toEqual({
      authExpected: '1',
      lastAccountEmail: 'ana@example.org',
      lastAccountName: 'Ana',
      e2eKey: nodeVectors().keyBase64,
    });
  });

  test('without a salt no key is derived and an earlier key stays; empty name keeps the remembered one', async () => {
    local.setItem('e2eKey', 'earlier');
    local.setItem('lastAccountName', 'Ann');
    service.on('POST /api/auth/login', () => jsonAnswer({ ...ACCOUNT, firstName: '' }));
    await auth.AuthClient.login('ana@example.org', 'pw');
    expect(local.getItem('e2eKey')).toBe('earlier');
    expect(local.getItem('lastAccountName')).toBe('Ann');
  });

  test('a salt that is not base64 fails the sign-in after the state was set', async () => {
    service.on('POST /api/auth/login', () => jsonAnswer({ ...ACCOUNT, encryptionSalt: '***' }));
    await expect(auth.AuthClient.login('ana@example.org', 'pw')).rejects.toThrow();
    expect(auth.AuthClient.state.loggedIn).toBe(true);
    expect(local.getItem('authExpected')).toBe('1');
    expect(local.getItem('e2eKey')).toBeNull();
  });

  test.each<[string, (a: Auth['AuthClient']) => Promise<void>, string, string]>([
    ['login', (a) => a.login('a@b.c', 'pw'), 'POST /api/auth/login', 'Login failed'],
    ['register', (a) => a.register('A', 'a@b.c', 'pw'), 'POST /api/auth/register', 'Registration failed'],
    ['updateName', (a) => a.updateName('B'), 'PUT /api/auth/me', 'Update failed'],
    ['verifyEmail', (a) => a.verifyEmail('t'), 'POST /api/auth/verify-email', 'Verification failed'],
    ['resendVerification', (a) => a.resendVerification(), 'POST /api/auth/resend-verification', 'Failed to resend'],
    ['forgotPassword', (a) => a.forgotPassword('a@b.c'), 'POST /api/auth/forgot-password', 'Request failed'],
    ['resetPassword', (a) => a.resetPassword('t', 'pw'), 'POST /api/auth/reset-password', 'Reset failed'],
    ['deleteAccount', (a) => a.deleteAccount('pw'), 'DELETE /api/auth/me', 'Account deletion failed'],
  ])("%s: the service's error text, else the default; no network: the transport's error", async (_name, run, route, fallback) => {
    service.on(route, () => jsonAnswer({ error: 'Too many attempts' }, 429));
    await expect(run(auth.AuthClient)).rejects.toThrow('Too many attempts');
    service.on(route, () => jsonAnswer({ error: '' }, 400));
    await expect(run(auth.AuthClient)).rejects.toThrow(fallback);
    service.on(route, () => jsonAnswer({ error: 5 }, 400));
    await expect(run(auth.AuthClient)).rejects.toThrow(fallback);
    service.on(route, () => textAnswer('<html>Bad gateway</html>', 502));
    // Only account deletion tolerates an error body that is not JSON.
    if (route === 'DELETE /api/auth/me') await expect(run(auth.AuthClient)).rejects.toThrow(fallback);
    else await expect(run(auth.AuthClient)).rejects.toThrow(SyntaxError);
    service.on(route, () => 'network' as const);
    await expect(run(auth.AuthClient)).rejects.toThrow('Failed to fetch');
    expect(auth.AuthClient.state).toEqual({ loggedIn: false });
    expect(stored()).toEqual({});
  });

  test('registration merges with the new account (its upload makes the first copy); a failed upload is only reported', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }); // the retry it schedules is dropped below
    service.on('POST /api/auth/register', () => jsonAnswer({ ...ACCOUNT, encryptionSalt: SALT }));
    service.on('GET /api/sync/download', () => jsonAnswer({ error: 'No synced data found' }, 404));
    service.on('POST /api/sync/upload', () => jsonAnswer({ error: 'Storage full' }, 507));
    await (await import('../data/observations')).ObservationService.save({ date: '2026-01-05', bleeding: 'H' });
    await auth.AuthClient.register('Ana', 'ana@example.org', PASSWORD);
    expect(auth.AuthClient.state.loggedIn).toBe(true);
    expect(service.made('POST /api/auth/register')[0]!.body).toBe(
      JSON.stringify({ firstName: 'Ana', email: 'ana@example.org', password: PASSWORD, language: 'en' }),
    );
    expect(service.made('POST /api/sync/upload')).toHaveLength(1);
    expect(notices).toEqual([['Initial sync failed — your data is saved locally', 'error']]);
    expect(vi.getTimerCount()).toBe(1);
    vi.clearAllTimers();
    vi.useRealTimers();
  });

  test('a reset whose answer lacks id changes nothing; with id it signs in without emailVerified', async () => {
    service.on('POST /api/auth/reset-password', () => jsonAnswer({ ok: true, email: 'ana@example.org' }));
    await auth.AuthClient.resetPassword('tok', 'new password');
    expect(auth.AuthClient.state).toEqual({ loggedIn: false });
    expect(stored()).toEqual({});

    service.on('POST /api/auth/reset-password', () => jsonAnswer({ ...ACCOUNT, encryptionSalt: SALT }));
    await auth.AuthClient.resetPassword('tok', PASSWORD);
    expect(auth.AuthClient.state).toEqual({ loggedIn: true, email: 'ana@example.org', firstName: 'Ana', userId: '42' });
    expect(local.getItem('e2eKey')).toBe(nodeVectors().keyBase64);
  });
});

describe('sign-out and deletion', () => {
  async function signedIn(): Promise<void> {
    service.on('GET /api/auth/me', () => jsonAnswer(ACCOUNT));
    await auth.AuthClient.checkAuth();
    local.setItem('e2eKey', nodeVectors().keyBase64);
    local.setItem('shareKey', 'share');
    local.setItem('syncPending', 'true');
    local.setItem('lastSyncTime', '2026-01-01T00:00:00.000Z');
  }

  test('logout: no body, no headers, the answer ignored; keeps remembered account, share key and sync marks', async () => {
    await signedIn();
    service.on('POST /api/auth/logout', () => textAnswer('gone', 500));
    await auth.AuthClient.logout();
    const [request] = service.made('POST /api/auth/logout');
    expect([request!.body, request!.headers]).toEqual([undefined, {}]);
    expect(auth.AuthClient.state).toEqual({ loggedIn: false });
    expect(stored()).toEqual({
      lastAccountEmail: 'ana@example.org',
      lastAccountName: 'Ana',
      shareKey: 'share',
      syncPending: 'true',
      lastSyncTime: '2026-01-01T00:00:00.000Z',
    });
  });

  test('logout without network fails and leaves the user signed in', async () => {
    await signedIn();
    service.on('POST /api/auth/logout', () => 'network' as const);
    await expect(auth.AuthClient.logout()).rejects.toThrow('Failed to fetch');
    expect(auth.AuthClient.state.loggedIn).toBe(true);
    expect(local.getItem('e2eKey')).not.toBeNull();
    expect(local.getItem('authExpected')).toBe('1');
  });

  test('deletion forgets the account and the key', async () => {
    await signedIn();
    service.on('DELETE /api/auth/me', () => jsonAnswer({ ok: true }));
    await auth.AuthClient.deleteAccount('pw');
    expect(service.made('DELETE /api/auth/me')[0]!.body).toBe('{"password":"pw"}');
    expect(stored()).toEqual({ shareKey: 'share', syncPending: 'true', lastSyncTime: '2026-01-01T00:00:00.000Z' });
  });

  test('a failed name change keeps the old name; verification while signed out marks only emailVerified', async () => {
    await signedIn();
    service.on('PUT /api/auth/me', () => jsonAnswer({ error: 'Name too long' }, 400));
    await expect(auth.AuthClient.updateName('X'.repeat(200))).rejects.toThrow('Name too long');
    expect(auth.AuthClient.state.firstName).toBe('Ana');
    service.on('PUT /api/auth/me', () => jsonAnswer({ ok: true }));
    await auth.AuthClient.updateName('Anna');
    expect(auth.AuthClient.state.firstName).toBe('Anna');
    expect(local.getItem('lastAccountName')).toBe('Ana');

    auth = await freshAuth();
    service.on('POST /api/auth/verify-email', () => jsonAnswer({ ok: true }));
    await auth.AuthClient.verifyEmail('tok');
    expect(auth.AuthClient.state).toEqual({ loggedIn: false, emailVerified: true });
  });

  test('resend names the language her mail is written in', async () => {
    service.on('POST /api/auth/resend-verification', () => jsonAnswer({ ok: true }));
    await auth.AuthClient.resendVerification();
    const [request] = service.made('POST /api/auth/resend-verification');
    expect([request!.body, request!.headers]).toEqual([JSON.stringify({ language: 'en' }), { 'Content-Type': 'application/json' }]);
  });
});
