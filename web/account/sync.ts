/**
 * The sync engine: whole sealed uploads of this device's data, retried on a
 * fixed schedule, and the merge that brings the account's copy into the
 * local database day by day, deletions included.
 *
 * The account's copy is never replaced by a device that has not seen it and
 * never leaves a device unsealed: uploads are held (see `syncHold`) until
 * this device has merged with the copy once, while no key is held, while the
 * copy cannot be opened or is not sealed, and while she paused syncing. Her
 * explicit choices (`replaceAccountCopy`, `clearAccountCopy`, `download`)
 * are the only ways past a hold.
 */
import { t } from '../core/i18n';
import { normalizeTime, checkObservationRecord } from '../core/record-check';
import { isValidLocalDate } from '../core/dates';
import { diffObservations, laterStamp, type Deletion } from '../core/merge';
import type { Cycle, LocalDate, Observation, Settings } from '../core/records';
import { storedKeys } from '../data/storage';
import { addDeletions, applyMerge, readLocalChart, readLocalObservations, replaceLocalChart, type LocalChart } from '../data/sync-store';
import { AuthClient, endSession, isSessionGone } from './auth';
import { CryptoService } from './crypto';
import { onAccountCreated, setOffline, syncChanged } from './events';
import { expectSuccess, isObject, json, send } from './http';
import { notify } from './notify';

/** The document sealed with the account key. */
export interface SyncSnapshot {
  observations: Observation[];
  cycles: Cycle[];
  settings: Settings | null;
  /** Days deleted recently, with when: the other devices remove them too. Older copies lack it. */
  deleted?: Deletion[];
  /** The share key, so that every device reseals the share copy with it; absent once withdrawn. */
  shareKey?: string;
  /** When the share key was made or withdrawn: of two devices' keys the later counts. */
  shareKeyAt?: string;
}

/** The document sealed with the share key: no notes. */
export interface ShareSnapshot {
  firstName: string;
  observations: Observation[];
  cycles: Cycle[];
}

/** The engine's reading of the server copy, its records checked. */
export interface RemoteCopy {
  observations: Observation[];
  cycles: Cycle[];
  settings: Settings | null;
  deleted: Deletion[];
  shareKey?: string;
  shareKeyAt?: string;
  /** Records skipped because they failed the checks. */
  refused: number;
  /** Sealed with the account key (false: a plain copy). */
  sealed: boolean;
  updatedAt?: string;
}

export interface SyncDiff {
  hasServerData: boolean;
  onlyLocal: LocalDate[];
  onlyServer: LocalDate[];
  changed: LocalDate[];
  inSync: boolean;
  riskOfLocalLoss: boolean;
  localCount: number;
  serverCount: number;
  serverUpdatedAt?: string;
  /** Records of the copy skipped because they failed the checks. */
  refused: number;
}

export interface MergeResult {
  /** Records added or replaced from the copy. */
  pulled: number;
  /** Days this device held that made an upload necessary. */
  pushed: number;
  inSync: boolean;
  /** Records of the copy skipped because they failed the checks. */
  refused: number;
  /** Days removed here because another device deleted them later. */
  removed: number;
}

/** Why uploads are held. */
export type SyncHold = 'firstMerge' | 'noKey' | 'unreadable' | 'plainCopy' | 'paused';

/** Wait before retry n+1 after attempt n failed. */
export const RETRY_DELAYS_MS = [2000, 5000, 15000] as const;

const unreadableCopy = (): string => t('account.unreadableCopy');

/** What each hold tells her when an action meets it, in the current language. */
export const HOLD_MESSAGES: Readonly<Record<SyncHold, string>> = {
  get firstMerge() {
    return t('account.holdFirstMerge');
  },
  get noKey() {
    return t('account.holdNoKey');
  },
  get unreadable() {
    return t('account.holdUnreadable');
  },
  get plainCopy() {
    return t('account.holdPlainCopy');
  },
  get paused() {
    return t('account.holdPaused');
  },
};

export function onSyncChange(listener: () => void): () => void {
  return syncChanged.on(listener);
}

let _retryTimer: ReturnType<typeof setTimeout> | undefined;

function cancelRetry(): void {
  if (_retryTimer !== undefined) clearTimeout(_retryTimer);
  _retryTimer = undefined;
}

const nowText = (): string => new Date().toISOString();

/** What the last read of the copy found, for this window: it could not be opened, or it was not sealed. */
let copyProblem: 'unreadable' | 'plainCopy' | undefined;

function setCopyProblem(problem: typeof copyProblem): void {
  if (copyProblem === problem) return;
  copyProblem = problem;
  syncChanged.emit();
}

/** The account as the holds remember it: its id, else its e-mail. */
function accountTag(): string {
  const { userId, email } = AuthClient.state;
  const id = userId === undefined || userId === null || userId === '' ? email : userId;
  return id === undefined ? '' : String(id);
}

/** Why uploads are held now; undefined while syncing normally (or signed out). */
export function syncHold(): SyncHold | undefined {
  if (!AuthClient.state.loggedIn) return undefined;
  const account = accountTag();
  if (storedKeys.syncPaused.get() === account) return 'paused';
  if (!CryptoService.hasKey()) return 'noKey';
  if (copyProblem) return copyProblem;
  if (storedKeys.mergedAccount.get() !== account) return 'firstMerge';
  return undefined;
}

function markMerged(): void {
  storedKeys.mergedAccount.set(accountTag());
  copyProblem = undefined;
  syncChanged.emit();
}

/** Fails with the hold's message unless `allowed` lets it through. */
function refuseWhenHeld(allowed: readonly SyncHold[] = []): void {
  const hold = syncHold();
  if (hold && !allowed.includes(hold)) throw new Error(HOLD_MESSAGES[hold]);
}

/** A share key as the copy carries it: 32 bytes in base64. */
const isShareKey = (value: unknown): value is string => typeof value === 'string' && /^[A-Za-z0-9+/]{43}=$/.test(value);

/** A key kept from before its time travelled: older than any key made or withdrawn since. */
const LEGACY_SHARE_KEY_TIME = '1970-01-01T00:00:00.000Z';

/** The share key's time, if a key or its withdrawal is known here. */
function shareKeyTime(): string | undefined {
  let at = storedKeys.shareKeyAt.get();
  if (!at && storedKeys.shareKey.get()) {
    at = LEGACY_SHARE_KEY_TIME;
    storedKeys.shareKeyAt.set(at);
  }
  return at;
}

function snapshotOf(chart: LocalChart): SyncSnapshot {
  const snapshot: SyncSnapshot = {
    observations: chart.observations,
    cycles: chart.cycles,
    settings: chart.settings,
    deleted: chart.deleted,
  };
  const at = shareKeyTime();
  const key = storedKeys.shareKey.get();
  if (key) snapshot.shareKey = key;
  if (at) snapshot.shareKeyAt = at;
  return snapshot;
}

export function shareSnapshot(firstName: string | undefined, snapshot: Pick<SyncSnapshot, 'observations' | 'cycles'>): ShareSnapshot {
  return {
    firstName: firstName ?? '',
    observations: snapshot.observations.map(({ notes: _notes, ...rest }) => rest),
    cycles: snapshot.cycles,
  };
}

/** The sealed upload body; never a plain one. */
async function uploadBody(snapshot: SyncSnapshot): Promise<unknown> {
  if (!CryptoService.hasKey()) throw new Error(HOLD_MESSAGES.noKey);
  const body: { encryptedData: string; shareData?: string } = { encryptedData: await CryptoService.encrypt(JSON.stringify(snapshot)) };
  if (snapshot.shareKey)
    body.shareData = await CryptoService.encryptWithKey(
      JSON.stringify(shareSnapshot(AuthClient.state.firstName, snapshot)),
      snapshot.shareKey,
    );
  return body;
}

/** Takes the copy's share key when it is newer than this device's; true when this device's is newer (an upload is due). */
function reconcileShareKey(remote: RemoteCopy): boolean {
  const mine = shareKeyTime();
  const theirs = remote.shareKeyAt;
  if (theirs && (!mine || theirs > mine)) {
    storedKeys.shareKey.set(remote.shareKey);
    storedKeys.shareKeyAt.set(theirs);
    return false;
  }
  return !!mine && mine !== theirs;
}

/**
 * Reads a server document. A document that is not an object, or whose lists
 * are not lists, fails with the unreadable-copy message; single records that fail the
 * checks are skipped and counted.
 */
export function readDocument(doc: unknown, updatedAt: unknown, sealed: boolean): RemoteCopy {
  if (!isObject(doc)) throw new Error(unreadableCopy());
  const list = (value: unknown): unknown[] => {
    if (value === undefined || value === null) return [];
    if (!Array.isArray(value)) throw new Error(unreadableCopy());
    return value;
  };
  const observations: Observation[] = [];
  let refused = 0;
  for (const raw of list(doc.observations)) {
    const check = checkObservationRecord(raw);
    if (check.ok) observations.push(check.record);
    else refused++;
  }
  const cycles = list(doc.cycles);
  if (!cycles.every(isObject)) throw new Error(unreadableCopy());
  const settings = doc.settings === undefined || doc.settings === null ? null : doc.settings;
  if (settings !== null && !isObject(settings)) throw new Error(unreadableCopy());
  const deleted: Deletion[] = [];
  for (const raw of list(doc.deleted)) {
    const at = isObject(raw) ? normalizeTime(raw.at) : undefined;
    if (at && isObject(raw) && isValidLocalDate(raw.date)) deleted.push({ date: raw.date as LocalDate, at });
  }
  const copy: RemoteCopy = {
    observations,
    cycles: cycles as unknown as Cycle[],
    settings: settings as Settings | null,
    deleted,
    refused,
    sealed,
  };
  const shareKeyAt = normalizeTime(doc.shareKeyAt);
  if (shareKeyAt) {
    copy.shareKeyAt = shareKeyAt;
    if (isShareKey(doc.shareKey)) copy.shareKey = doc.shareKey;
  }
  const time = normalizeTime(updatedAt);
  if (time) copy.updatedAt = time;
  return copy;
}

function parseDocument(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(unreadableCopy());
  }
}

/** Sends a request to the service: a 401 or 403 ends the sign-in, no network counts as offline. */
async function request(method: string, path: string, body?: unknown): Promise<Response> {
  let response: Response;
  try {
    response = await send(method, path, body === undefined ? undefined : json(body));
  } catch (error) {
    setOffline(true);
    throw error;
  }
  setOffline(false);
  if (isSessionGone(response.status)) endSession();
  return response;
}

/**
 * One whole sealed upload. A failed send marks "syncPending" and schedules
 * the next attempt (at most 3 retries, each subject to the holds); a failure
 * before sending, or a session the service ended, schedules nothing.
 */
async function sendSnapshot(attempt: number): Promise<void> {
  const body = await uploadBody(snapshotOf(await readLocalChart()));
  try {
    const response = await request('POST', '/api/sync/upload', body);
    await expectSuccess(response, t('account.uploadFailed'));
  } catch (error) {
    storedKeys.syncPending.set(true);
    if (attempt < RETRY_DELAYS_MS.length && AuthClient.state.loggedIn) {
      cancelRetry();
      _retryTimer = setTimeout(() => {
        _retryTimer = undefined;
        syncService.upload(attempt + 1).catch(() => {});
      }, RETRY_DELAYS_MS[attempt]);
    }
    syncChanged.emit();
    throw withMessage(error, t('account.uploadFailed'));
  }
  storedKeys.lastSyncTime.set(nowText());
  storedKeys.syncPending.set(false);
  syncChanged.emit();
}

/** The error itself when it says something, else one that does. */
function withMessage(error: unknown, fallback: string): Error {
  return error instanceof Error && error.message ? error : new Error(fallback);
}

let merging: Promise<MergeResult> | undefined;

export const syncService = {
  /** Sends the whole data set, sealed, unless uploads are held (then it fails with the hold's message). */
  async upload(attempt = 0): Promise<void> {
    if (!AuthClient.state.loggedIn) {
      cancelRetry();
      return;
    }
    const hold = syncHold();
    if (hold) {
      cancelRetry();
      throw new Error(HOLD_MESSAGES[hold]);
    }
    await sendSnapshot(attempt);
  },

  /** Sends what a failed upload left pending, through a merge (which reads the copy first); reports success only. */
  async flushPending(): Promise<void> {
    if (!storedKeys.syncPending.get()) return;
    try {
      await syncService.mergeWithServer();
      if (!storedKeys.syncPending.get()) notify(t('account.syncedSuccessfully'), 'success');
    } catch {
      // Still pending: the retry schedule or the next merge sends it.
    }
  },

  /**
   * The account's copy, opened and its records checked; nothing when the
   * account has none. A sealed copy this device cannot open sets the hold
   * 'unreadable'; a plain copy while a key is held sets 'plainCopy'.
   */
  async fetchRemote(): Promise<RemoteCopy | undefined> {
    const response = await request('GET', '/api/sync/download');
    if (response.status === 404) return undefined;
    await expectSuccess(response, unreadableCopy(), false);
    let answer: unknown;
    try {
      answer = await response.json();
    } catch {
      throw new Error(unreadableCopy());
    }
    if (!isObject(answer)) throw new Error(unreadableCopy());
    if (answer.e2e === true) {
      if (!CryptoService.hasKey()) throw new Error(t('account.sealedWithoutKey'));
      let copy: RemoteCopy;
      try {
        const text = await CryptoService.decrypt(answer.encryptedData as string);
        copy = readDocument(parseDocument(text), answer.updatedAt, true);
      } catch (error) {
        if (!CryptoService.hasKey()) throw new Error(t('account.sealedWithoutKey'), { cause: error });
        setCopyProblem('unreadable');
        const message = error instanceof Error && error.message === unreadableCopy() ? unreadableCopy() : HOLD_MESSAGES.unreadable;
        throw new Error(message, { cause: error });
      }
      setCopyProblem(undefined);
      return copy;
    }
    const copy = readDocument(answer, answer.updatedAt, false);
    setCopyProblem(CryptoService.hasKey() ? 'plainCopy' : undefined);
    return copy;
  },

  async diffWithServer(): Promise<SyncDiff> {
    const remote = await syncService.fetchRemote();
    const local = await readLocalObservations();
    if (!remote) {
      const { onlyLocal } = diffObservations(local, []);
      return {
        hasServerData: false,
        onlyLocal,
        onlyServer: [],
        changed: [],
        inSync: local.length === 0,
        riskOfLocalLoss: local.length > 0,
        localCount: local.length,
        serverCount: 0,
        refused: 0,
      };
    }
    const { onlyLocal, onlyServer, changed } = diffObservations(local, remote.observations);
    const diff: SyncDiff = {
      hasServerData: true,
      onlyLocal,
      onlyServer,
      changed,
      inSync: !onlyLocal.length && !onlyServer.length && !changed.length,
      riskOfLocalLoss: onlyLocal.length > 0 || changed.length > 0,
      localCount: local.length,
      serverCount: remote.observations.length,
      refused: remote.refused,
    };
    if (remote.updatedAt !== undefined) diff.serverUpdatedAt = remote.updatedAt;
    return diff;
  },

  /**
   * Brings the account's copy into this device day by day (later edits and
   * deletions win), then uploads when this device holds something the copy
   * lacks or an upload is pending. The first merge with an account is what
   * lets this device upload at all. One at a time: a call while one runs
   * gets its result.
   */
  mergeWithServer(): Promise<MergeResult> {
    merging ??= mergeOnce().finally(() => {
      merging = undefined;
    });
    return merging;
  },

  /**
   * Her choice in Compare: this device's chart, sealed, replaces the
   * account's copy, whatever it holds (also one this device cannot open).
   */
  async replaceAccountCopy(): Promise<void> {
    if (!AuthClient.state.loggedIn) throw new Error(t('account.signInToReplace'));
    if (!CryptoService.hasKey()) throw new Error(HOLD_MESSAGES.noKey);
    storedKeys.syncPaused.set(undefined);
    await sendSnapshot(0);
    markMerged();
  },

  /** Keeps a copy this device cannot open and stops syncing (true), or resumes and merges (false). */
  pauseSync(paused: boolean): void {
    if (!AuthClient.state.loggedIn) return;
    storedKeys.syncPaused.set(paused ? accountTag() : undefined);
    if (paused) cancelRetry();
    syncChanged.emit();
    if (!paused) syncService.mergeWithServer().catch(() => {});
  },

  /**
   * After "Clear All Data" with the account's copy too: uploads the (now
   * empty) chart sealed, listing as deleted every cleared day and every day
   * the copy held, so that the other devices remove them too.
   */
  async clearAccountCopy(): Promise<void> {
    if (!AuthClient.state.loggedIn) throw new Error(t('account.signInToClear'));
    if (!CryptoService.hasKey()) throw new Error(HOLD_MESSAGES.noKey);
    let remote: RemoteCopy | undefined;
    try {
      remote = await syncService.fetchRemote();
    } catch (error) {
      // A copy that cannot be opened is replaced all the same: that is her choice here.
      if (syncHold() !== 'unreadable') throw withMessage(error, unreadableCopy());
    }
    if (remote?.observations.length) {
      const now = Date.now();
      await addDeletions(remote.observations.map((o) => ({ date: o.date, at: laterStamp(now, o.updatedAt) })));
    }
    storedKeys.syncPaused.set(undefined);
    await sendSnapshot(0);
    markMerged();
  },

  /** Replaces this device's observations and cycles (and settings, when the copy has them) with the account's copy. */
  async download(): Promise<{ observations: number; cycles: number; refused: number }> {
    const remote = await syncService.fetchRemote();
    if (!remote) throw new Error(t('account.noServerCopy'));
    await replaceLocalChart(remote);
    reconcileShareKey(remote);
    storedKeys.lastSyncTime.set(nowText());
    markMerged();
    // A plain copy goes back sealed at once: it held the same days.
    if (!remote.sealed && CryptoService.hasKey()) await sendSnapshot(0).catch(() => {});
    return { observations: remote.observations.length, cycles: remote.cycles.length, refused: remote.refused };
  },

  getLastSyncTime(): string | undefined {
    return storedKeys.lastSyncTime.get();
  },
};

// A new account's upload makes its first copy and counts as the device's first merge.
onAccountCreated(() => syncService.mergeWithServer());

async function mergeOnce(): Promise<MergeResult> {
  const none = { pulled: 0, pushed: 0, refused: 0, removed: 0 };
  if (!AuthClient.state.loggedIn) return { ...none, inSync: true };
  refuseWhenHeld(['firstMerge', 'unreadable', 'plainCopy']);
  const remote = await syncService.fetchRemote();
  if (!remote) {
    const count = (await readLocalObservations()).length;
    if (count === 0 && !storedKeys.syncPending.get()) {
      markMerged();
      return { ...none, inSync: true };
    }
    await sendSnapshot(0);
    markMerged();
    return { ...none, pushed: count, inSync: false };
  }
  if (!remote.sealed) throw new Error(HOLD_MESSAGES.plainCopy);
  const shareKeyAhead = reconcileShareKey(remote);
  const write = await applyMerge(remote.observations, remote.deleted);
  markMerged();
  const pushed = write.pushed + (shareKeyAhead ? 1 : 0);
  if (pushed > 0 || storedKeys.syncPending.get()) await sendSnapshot(0);
  storedKeys.lastSyncTime.set(nowText());
  syncChanged.emit();
  return {
    pulled: write.pulled,
    pushed,
    removed: write.removed,
    refused: remote.refused,
    inSync: write.pulled + write.removed + pushed === 0,
  };
}

/** The merge that follows a sign-in, with one notice of what it did; never fails. */
export async function mergeAfterSignIn(): Promise<void> {
  try {
    const { pulled, pushed, removed } = await syncService.mergeWithServer();
    const took = pulled + removed;
    if (took > 0 && pushed > 0) notify(t('account.mergedBoth'), 'success');
    else if (took > 0) notify(t('account.mergedLoaded'), 'success');
    else if (pushed > 0) notify(t('account.mergedBackedUp'), 'success');
  } catch {
    // The account card shows why (a hold, offline); the next merge tries again.
  }
}

/**
 * After each local save or delete while signed in: a merge, which reads the
 * account's copy before it uploads, so that a change another device made
 * since this device last merged is kept rather than overwritten. The change
 * is marked pending until an upload carries it. Under a hold other than the
 * first merge the change stays on this device and the account card says why.
 */
export function uploadAfterLocalChange(): void {
  if (!AuthClient.state.loggedIn) return;
  const hold = syncHold();
  if (hold && hold !== 'firstMerge') return;
  storedKeys.syncPending.set(true);
  syncAfterChange(0, !hold);
}

/** One try of that merge; a failure is tried again on the upload's schedule, and the first one told when `tell`. */
function syncAfterChange(attempt: number, tell: boolean): void {
  syncService.mergeWithServer().catch(() => {
    const hold = syncHold();
    if (!AuthClient.state.loggedIn || (hold && hold !== 'firstMerge')) return;
    if (tell && attempt === 0) notify(t('account.syncFailed'), 'error');
    if (attempt >= RETRY_DELAYS_MS.length) return;
    cancelRetry();
    _retryTimer = setTimeout(() => {
      _retryTimer = undefined;
      syncAfterChange(attempt + 1, tell);
    }, RETRY_DELAYS_MS[attempt]);
  });
}
