/**
 * The account's part of the start-up: the sign-in check, the upload after
 * each local change, and the background merges (at start, when the window
 * becomes visible, when the network returns).
 */
import { AuthClient } from '../account/auth';
import { setNotifier } from '../account/notify';
import { syncService, uploadAfterLocalChange } from '../account/sync';
import { onLocalChange } from '../data/observations';
import { refreshAccountBadge } from './shell';
import { showToast } from './toast';

/** Merges on visibility at most this often. */
export const VISIBLE_MERGE_INTERVAL_MS = 30_000;

/**
 * Hooks the account layer to the toasts and the observation store, asks who
 * is signed in, and shows the answer in the header (painted before the check).
 */
export async function checkSignedIn(): Promise<boolean> {
  setNotifier((message, kind) => showToast(message, kind));
  onLocalChange(uploadAfterLocalChange);
  let signedIn: boolean;
  try {
    signedIn = (await AuthClient.checkAuth()).loggedIn;
  } catch {
    signedIn = AuthClient.state.loggedIn;
  }
  refreshAccountBadge();
  return signedIn;
}

/** Merges when signed in; when days came from the service, the current view renders again. Silent on failure. */
export async function mergeAndRefresh(): Promise<void> {
  if (!AuthClient.state.loggedIn) return;
  try {
    const { pulled } = await syncService.mergeWithServer();
    if (pulled > 0) window.dispatchEvent(new HashChangeEvent('hashchange'));
  } catch {
    // The next occasion tries again.
  }
}

export function startBackgroundSync(signedIn: boolean): void {
  if (signedIn) void mergeAndRefresh();
  let lastVisibleMerge: number | undefined;
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    const now = Date.now();
    if (lastVisibleMerge !== undefined && now - lastVisibleMerge < VISIBLE_MERGE_INTERVAL_MS) return;
    lastVisibleMerge = now;
    void mergeAndRefresh();
  });
  window.addEventListener('online', () => {
    if (!AuthClient.state.loggedIn) return;
    void syncService.flushPending();
    void mergeAndRefresh();
  });
}
