/**
 * The account client: the signed-in state as the service reports it, the
 * account operations of /api/auth/, the account remembered on this device and
 * the end-to-end key derived whenever the password is typed. The front end
 * holds no token: the service's sign-in cookie decides who is signed in.
 */
import { currentLanguage, t } from '../core/i18n';
import { storedKeys } from '../data/storage';
import { CryptoService } from './crypto';
import { accountCreated, isOffline, sessionEnded, setOffline, syncChanged } from './events';
import { answerObject, expectSuccess, isObject, json, send, succeeded } from './http';
import { notify } from './notify';

export interface AuthState {
  loggedIn: boolean;
  email?: string;
  firstName?: string;
  /** The service's `id` of the account, as returned. */
  userId?: unknown;
  emailVerified?: boolean;
}

const signedOutState = (): AuthState => ({ loggedIn: false });

/** The last sign-in check reached the service and was refused. */
let signedOutByServer = false;

export function isSignedOutByServer(): boolean {
  return signedOutByServer;
}

export { isOffline };

/** `listener` runs when the service answered 401 or 403: the key is gone and the state is signed out. Returns the unsubscribe. */
export function onSessionEnded(listener: () => void): () => void {
  return sessionEnded.on(listener);
}

/** The service says the sign-in is gone: a 401, or a 403 outside the password checks. */
export const isSessionGone = (status: number): boolean => status === 401 || status === 403;

/**
 * The service ended the sign-in: signed out, the key discarded (the next
 * sign-in derives it again). The remembered account stays, so the banner
 * names it; listeners hear of it when this window was signed in (at start-up
 * the banner alone tells her).
 */
export function endSession(): void {
  const wasSignedIn = AuthClient.state.loggedIn;
  AuthClient.state = signedOutState();
  CryptoService.clearKey();
  signedOutByServer = true;
  setOffline(false);
  syncChanged.emit();
  if (wasSignedIn) sessionEnded.emit();
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function rememberAccount(email: string, firstName: string): void {
  storedKeys.authExpected.set(true);
  if (email) storedKeys.lastAccountEmail.set(email);
  if (firstName) storedKeys.lastAccountName.set(firstName);
}

export function isAuthExpected(): boolean {
  return storedKeys.authExpected.get();
}

export function getRememberedAccount(): { email?: string; firstName?: string } {
  const email = storedKeys.lastAccountEmail.get();
  const firstName = storedKeys.lastAccountName.get();
  return { ...(email ? { email } : {}), ...(firstName ? { firstName } : {}) };
}

function signedInState(answer: Record<string, unknown>, withVerified: boolean): AuthState {
  const state: AuthState = { loggedIn: true, email: text(answer.email), firstName: text(answer.firstName), userId: answer.id };
  if (withVerified) state.emailVerified = answer.emailVerified === true;
  return state;
}

/**
 * Steps shared by sign-in, registration and reset: set the state, remember
 * the account, and derive the key when the service gave a salt (a failure
 * there fails the operation with the state already set).
 */
async function signIn(answer: Record<string, unknown>, password: string, withVerified: boolean): Promise<void> {
  AuthClient.state = signedInState(answer, withVerified);
  rememberAccount(AuthClient.state.email!, AuthClient.state.firstName!);
  const salt = answer.encryptionSalt;
  setOffline(false);
  if (typeof salt === 'string' && salt !== '') await CryptoService.deriveAndStoreKey(password, salt);
  syncChanged.emit();
}

function signOutLocally(): void {
  AuthClient.state = signedOutState();
  CryptoService.clearKey();
  storedKeys.authExpected.set(false);
  syncChanged.emit();
}

export const AuthClient = {
  state: signedOutState(),

  /**
   * Asks the service who is signed in; never fails. Only a 401 or 403 ends
   * the sign-in and discards the key; any other failure (no network, 503,
   * 429) counts as offline and keeps both.
   */
  async checkAuth(): Promise<AuthState> {
    let response: Response;
    try {
      response = await send('GET', '/api/auth/me');
    } catch {
      return unreachable();
    }
    if (isSessionGone(response.status)) {
      endSession();
      return AuthClient.state;
    }
    if (!succeeded(response)) return unreachable();
    let answer: unknown;
    try {
      answer = await response.json();
    } catch {
      return unreachable();
    }
    if (!isObject(answer)) return unreachable();
    AuthClient.state = signedInState(answer, true);
    rememberAccount(AuthClient.state.email!, AuthClient.state.firstName!);
    signedOutByServer = false;
    setOffline(false);
    syncChanged.emit();
    return AuthClient.state;
  },

  async login(email: string, password: string): Promise<void> {
    const response = await send('POST', '/api/auth/login', json({ email, password }));
    await expectSuccess(response, t('account.loginFailed'));
    await signIn(await answerObject(response, t('account.loginFailed')), password, true);
  },

  /**
   * Signs in the new account, then merges this device's data with the (new,
   * empty) account: its upload makes the account's first copy and counts as
   * the device's first merge. A failure there is only reported.
   */
  async register(firstName: string, email: string, password: string): Promise<void> {
    const response = await send('POST', '/api/auth/register', json({ firstName, email, password, language: currentLanguage() }));
    await expectSuccess(response, t('account.registrationFailed'));
    await signIn(await answerObject(response, t('account.registrationFailed')), password, true);
    try {
      await accountCreated();
    } catch {
      notify(t('account.initialSyncFailed'), 'error');
    }
  },

  async updateName(firstName: string): Promise<void> {
    await expectSuccess(await send('PUT', '/api/auth/me', json({ firstName })), t('account.updateFailed'));
    AuthClient.state.firstName = firstName;
  },

  async verifyEmail(token: string): Promise<void> {
    await expectSuccess(await send('POST', '/api/auth/verify-email', json({ token })), t('account.verificationFailed'));
    AuthClient.state.emailVerified = true;
  },

  async resendVerification(): Promise<void> {
    await expectSuccess(
      await send('POST', '/api/auth/resend-verification', json({ language: currentLanguage() })),
      t('account.resendFailed'),
    );
  },

  async forgotPassword(email: string): Promise<void> {
    await expectSuccess(
      await send('POST', '/api/auth/forgot-password', json({ email, language: currentLanguage() })),
      t('account.requestFailed'),
    );
  },

  /** Sets the new password; signs in only when the answer names the account (`id`). */
  async resetPassword(token: string, password: string): Promise<void> {
    const response = await send('POST', '/api/auth/reset-password', json({ token, password }));
    await expectSuccess(response, t('account.resetFailed'));
    const answer = await answerObject(response, t('account.resetFailed'));
    const id = answer.id;
    if (id === undefined || id === null || id === '') return;
    await signIn(answer, password, false);
  },

  /** Ends the sign-in; when the request cannot be sent at all, nothing changes. */
  async logout(): Promise<void> {
    await send('POST', '/api/auth/logout');
    signOutLocally();
  },

  async deleteAccount(password: string): Promise<void> {
    await expectSuccess(await send('DELETE', '/api/auth/me', json({ password })), t('account.deletionFailed'), false);
    signOutLocally();
    storedKeys.lastAccountEmail.set(undefined);
    storedKeys.lastAccountName.set(undefined);
  },
};

/**
 * The service could not be asked: offline. A device signed in stays signed
 * in (its uploads wait as pending); one not yet signed in stays signed out.
 */
function unreachable(): AuthState {
  if (!AuthClient.state.loggedIn) AuthClient.state = signedOutState();
  signedOutByServer = false;
  setOffline(true);
  return AuthClient.state;
}
