/**
 * The account's part of the start-up: the sign-in check, the upload after
 * each local change, and the background merges (at start, when the window
 * comes back into view or gets the focus, every few minutes while it is in
 * view, and when the network returns).
 */
import { AuthClient, isOffline, onSessionEnded } from '../../account/auth';
import { setNotifier } from '../../account/notify';
import { syncService, uploadAfterLocalChange, type MergeResult } from '../../account/sync';
import { t } from '../../core/i18n';
import { onLocalChange } from '../../data/observations';
import { refusedLine } from './account-hold';
import { refreshAuthReminder } from '../shell/auth-banner';
import { appRouter } from '../shell/router';
import { refreshAccountBadge } from '../shell/account-badge';
import { showToast } from '../shell/toast';

/** Merges on visibility or focus at most this often. */
export const VISIBLE_MERGE_INTERVAL_MS = 30_000;
/** While the window is in view, changes from other devices are fetched this often. */
export const PERIODIC_MERGE_MS = 3 * 60_000;

/**
 * Hooks the account layer to the toasts and the observation store, asks who
 * is signed in, and shows the answer in the header (painted before the check).
 */
export async function checkSignedIn(): Promise<boolean> {
  setNotifier((message, kind) => showToast(message, kind));
  onLocalChange(uploadAfterLocalChange);
  onSessionEnded(showSessionEnded);
  let signedIn: boolean;
  try {
    signedIn = (await AuthClient.checkAuth()).loggedIn;
  } catch {
    signedIn = AuthClient.state.loggedIn;
  }
  refreshAccountBadge();
  return signedIn;
}

/** The service ended the sign-in (a 401 or 403): the signed-out state and the banner at once. */
function showSessionEnded(): void {
  refreshAccountBadge();
  refreshAuthReminder();
  showToast(t('settings.sessionEnded'), 'error');
  if (appRouter().currentPath() === '/settings') redrawView();
}

function redrawView(): void {
  window.dispatchEvent(new HashChangeEvent('hashchange'));
}

/** Redraws the view, but not under her typing: with a field of the view focused, once it loses the focus. */
function redrawWhenIdle(): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active.closest('#main-content') && active.matches('input, textarea, select')) {
    active.addEventListener('blur', () => setTimeout(redrawView), { once: true });
    return;
  }
  redrawView();
}

/** True when a merge changed this device's days, so the view on screen is out of date. */
export const changedDays = (result: Pick<MergeResult, 'pulled' | 'removed'>): boolean => result.pulled > 0 || result.removed > 0;

let lastRefused = 0;

/** Records refused by the last merge (bad records from the account's copy, skipped). */
export function lastRefusedCount(): number {
  return lastRefused;
}

/**
 * Merges when signed in. When days changed, the current view is drawn again;
 * records refused from the account's copy are told once per new count.
 * Failures are silent here: the account card shows why syncing is held.
 */
export async function mergeAndRefresh(): Promise<MergeResult | undefined> {
  if (!AuthClient.state.loggedIn) return undefined;
  try {
    return await mergeNow();
  } catch {
    return undefined; // the next occasion tries again
  }
}

/** Shows the refused count when it is new; a merge that refuses nothing clears it. */
export function noteRefused(refused: number): void {
  const line = refusedLine(refused);
  if (line && refused !== lastRefused) showToast(line, 'error');
  lastRefused = refused;
}

/** A merge started by her ("Try again"): failures reach the caller. */
export async function mergeNow(): Promise<MergeResult> {
  const result = await syncService.mergeWithServer();
  noteRefused(result.refused);
  if (changedDays(result)) redrawWhenIdle();
  return result;
}

/**
 * After the service could not be reached, asks again who is signed in, so
 * that a device that started offline signs in once the service answers.
 */
async function recheckWhenOffline(): Promise<void> {
  if (!isOffline()) return;
  await AuthClient.checkAuth();
  refreshAccountBadge();
  refreshAuthReminder();
}

async function recheckAndMerge(): Promise<void> {
  await recheckWhenOffline();
  await mergeAndRefresh();
}

export function startBackgroundSync(signedIn: boolean): void {
  if (signedIn) void mergeAndRefresh();
  let lastMerge: number | undefined;
  // Coming back into view and getting the focus often arrive together: one merge serves both.
  const mergeWhenBack = (): void => {
    if (document.visibilityState !== 'visible') return;
    const now = Date.now();
    if (lastMerge !== undefined && now - lastMerge < VISIBLE_MERGE_INTERVAL_MS) return;
    lastMerge = now;
    void recheckAndMerge();
  };
  document.addEventListener('visibilitychange', mergeWhenBack);
  window.addEventListener('focus', mergeWhenBack);
  setInterval(() => {
    if (document.visibilityState !== 'visible') return;
    lastMerge = Date.now();
    void recheckAndMerge();
  }, PERIODIC_MERGE_MS);
  window.addEventListener('online', () => {
    void (async () => {
      await recheckWhenOffline();
      if (!AuthClient.state.loggedIn) return;
      void syncService.flushPending();
      void mergeAndRefresh();
    })();
  });
}
