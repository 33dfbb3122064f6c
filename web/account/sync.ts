/**
 * The sync engine: whole sealed uploads of this device's data, retried on a
 * fixed schedule, and the merge that brings the account's server copy into
 * the local database day by day. The local database is the source of truth;
 * nothing here ever deletes a local observation except `download`, which the
 * user confirms.
 */
import { CycleService } from '../data/cycles';
import { diffObservations, indexByDate, planMerge, withoutId } from '../core/merge';
import type { Cycle, LocalDate, Observation, Settings } from '../core/records';
import { db } from '../data/db';
import { storedKeys } from '../data/storage';
import { AuthClient } from './auth';
import { CryptoService } from './crypto';
import { expectSuccess, isObject, json, send } from './http';
import { notify } from './notify';

/** The document sealed with the account key. */
export interface SyncSnapshot {
  observations: Observation[];
  cycles: Cycle[];
  settings: Settings | null;
}

/** The document sealed with the share key: no notes. */
export interface ShareSnapshot {
  firstName: string;
  observations: Observation[];
  cycles: Cycle[];
}

/** The engine's reading of the server copy. */
export interface RemoteCopy {
  observations: Observation[];
  cycles: Cycle[];
  settings: Settings | null;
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
}

export interface MergeResult {
  pulled: number;
  pushed: number;
  inSync: boolean;
}

/** Wait before retry n+1 after attempt n failed. */
export const RETRY_DELAYS_MS = [2000, 5000, 15000] as const;

export const UNREADABLE_COPY = 'Could not read server data';
export const SEALED_WITHOUT_KEY = 'Please sign out and back in to access your encrypted data';
export const NO_SERVER_COPY = 'No synced data found. Sync your data first.';

let _retryTimer: ReturnType<typeof setTimeout> | undefined;

function cancelRetry(): void {
  if (_retryTimer !== undefined) clearTimeout(_retryTimer);
  _retryTimer = undefined;
}

const nowText = (): string => new Date().toISOString();

async function readLocal(): Promise<SyncSnapshot> {
  return db.transaction('r', db.observations, db.cycles, db.settings, async () => ({
    observations: await db.observations.toArray(),
    cycles: await db.cycles.toArray(),
    settings: (await db.settings.get(1)) ?? null,
  }));
}

export function shareSnapshot(firstName: string | undefined, snapshot: SyncSnapshot): ShareSnapshot {
  return {
    firstName: firstName ?? '',
    observations: snapshot.observations.map(({ notes: _notes, ...rest }) => rest),
    cycles: snapshot.cycles,
  };
}

async function uploadBody(snapshot: SyncSnapshot): Promise<unknown> {
  if (!CryptoService.hasKey()) {
    const { observations, cycles, settings } = snapshot;
    return settings ? { observations, cycles, settings } : { observations, cycles };
  }
  const body: { encryptedData: string; shareData?: string } = { encryptedData: await CryptoService.encrypt(JSON.stringify(snapshot)) };
  const shareKey = storedKeys.shareKey.get();
  if (shareKey) body.shareData = await CryptoService.encryptWithKey(JSON.stringify(shareSnapshot(AuthClient.state.firstName, snapshot)), shareKey);
  return body;
}

/** Reads a server document; anything but the expected shape fails with UNREADABLE_COPY. */
export function readDocument(doc: unknown, updatedAt: unknown): RemoteCopy {
  if (!isObject(doc)) throw new Error(UNREADABLE_COPY);
  const list = (value: unknown): Record<string, unknown>[] => {
    if (value === undefined || value === null) return [];
    if (!Array.isArray(value) || !value.every(isObject)) throw new Error(UNREADABLE_COPY);
    return value;
  };
  const observations = list(doc.observations);
  // Observations are matched and stored by date: one without a text date cannot be placed.
  if (!observations.every((o) => typeof o.date === 'string')) throw new Error(UNREADABLE_COPY);
  const cycles = list(doc.cycles);
  const settings = doc.settings === undefined || doc.settings === null ? null : doc.settings;
  if (settings !== null && !isObject(settings)) throw new Error(UNREADABLE_COPY);
  const copy: RemoteCopy = {
    observations: observations as unknown as Observation[],
    cycles: cycles as unknown as Cycle[],
    settings: settings as Settings | null,
  };
  if (typeof updatedAt === 'string') copy.updatedAt = updatedAt;
  return copy;
}

function parseDocument(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(UNREADABLE_COPY);
  }
}

export const syncService = {
  /**
   * Sends the whole data set. A failed send marks "syncPending" and schedules
   * the next attempt (at most 3 retries); a failure before sending does not.
   */
  async upload(attempt = 0): Promise<void> {
    if (!AuthClient.state.loggedIn) {
      cancelRetry();
      return;
    }
    const body = await uploadBody(await readLocal());
    try {
      await expectSuccess(await send('POST', '/api/sync/upload', json(body)), 'Sync upload failed');
    } catch (error) {
      storedKeys.syncPending.set(true);
      if (attempt < RETRY_DELAYS_MS.length) {
        cancelRetry();
        _retryTimer = setTimeout(() => {
          _retryTimer = undefined;
          syncService.upload(attempt + 1).catch(() => {});
        }, RETRY_DELAYS_MS[attempt]);
      }
      throw error;
    }
    storedKeys.lastSyncTime.set(nowText());
    storedKeys.syncPending.set(false);
  },

  /** Sends what a failed upload left pending; reports success only. */
  async flushPending(): Promise<void> {
    if (!storedKeys.syncPending.get()) return;
    try {
      await syncService.upload(0);
      notify('Data synced successfully', 'success');
    } catch {
      // Still pending: the retry schedule or the next change sends it.
    }
  },

  /** The account's server copy, opened; nothing when the account has none. */
  async fetchRemote(): Promise<RemoteCopy | undefined> {
    const response = await send('GET', '/api/sync/download');
    if (response.status === 404) return undefined;
    await expectSuccess(response, UNREADABLE_COPY, false);
    let answer: unknown;
    try {
      answer = await response.json();
    } catch {
      throw new Error(UNREADABLE_COPY);
    }
    if (!isObject(answer)) throw new Error(UNREADABLE_COPY);
    if (answer.e2e === true) {
      if (!CryptoService.hasKey()) throw new Error(SEALED_WITHOUT_KEY);
      const text = await CryptoService.decrypt(answer.encryptedData as string);
      return readDocument(parseDocument(text), answer.updatedAt);
    }
    return readDocument(answer, answer.updatedAt);
  },

  async diffWithServer(): Promise<SyncDiff> {
    const remote = await syncService.fetchRemote();
    const local = await db.observations.toArray();
    if (!remote) {
      const { onlyLocal } = diffObservations(local, []);
      return {
        hasServerData: false, onlyLocal, onlyServer: [], changed: [],
        inSync: local.length === 0, riskOfLocalLoss: local.length > 0, localCount: local.length, serverCount: 0,
      };
    }
    const { onlyLocal, onlyServer, changed } = diffObservations(local, remote.observations);
    const diff: SyncDiff = {
      hasServerData: true, onlyLocal, onlyServer, changed,
      inSync: !onlyLocal.length && !onlyServer.length && !changed.length,
      riskOfLocalLoss: onlyLocal.length > 0 || changed.length > 0,
      localCount: local.length, serverCount: remote.observations.length,
    };
    if (remote.updatedAt !== undefined) diff.serverUpdatedAt = remote.updatedAt;
    return diff;
  },

  /**
   * Adds the server's days this device lacks and takes the server's record
   * where it changed later; uploads when this device holds something the
   * server copy lacks. Never deletes a local day.
   */
  async mergeWithServer(): Promise<MergeResult> {
    if (!AuthClient.state.loggedIn) return { pulled: 0, pushed: 0, inSync: true };
    const remote = await syncService.fetchRemote();
    if (!remote) {
      const count = await db.observations.count();
      if (count === 0) return { pulled: 0, pushed: 0, inSync: true };
      await syncService.upload(0);
      return { pulled: 0, pushed: count, inSync: false };
    }
    // Planned and written in one transaction, so a save landing meanwhile is
    // neither overwritten by an older server record nor lost to the upload.
    const { pulled, pushed } = await db.transaction('rw', db.observations, async () => {
      const plan = planMerge(await db.observations.toArray(), remote.observations);
      if (plan.additions.length) await db.observations.bulkAdd(plan.additions);
      if (plan.replacements.length) await db.observations.bulkPut(plan.replacements.map(({ local, record }) => ({ ...record, id: local.id! })));
      return { pulled: plan.additions.length + plan.replacements.length, pushed: plan.pushed };
    });
    if (pulled === 0 && pushed === 0) {
      storedKeys.lastSyncTime.set(nowText());
      return { pulled: 0, pushed: 0, inSync: true };
    }
    if (pulled > 0) await CycleService.evaluateCycles();
    if (pushed > 0) await syncService.upload(0);
    storedKeys.lastSyncTime.set(nowText());
    return { pulled, pushed, inSync: false };
  },

  /** Replaces this device's observations and cycles (and settings, when the copy has them) with the server copy. */
  async download(): Promise<{ observations: number; cycles: number }> {
    const remote = await syncService.fetchRemote();
    if (!remote) throw new Error(NO_SERVER_COPY);
    // One record per date (the later in the list, as the comparison counts it): the table keys days by date.
    const observations = [...indexByDate(remote.observations).values()].map(withoutId);
    await db.transaction('rw', db.observations, db.cycles, db.settings, async () => {
      await db.observations.clear();
      await db.cycles.clear();
      if (remote.cycles.length) await db.cycles.bulkAdd(remote.cycles.map(({ id: _id, ...rest }) => rest as Cycle));
      if (observations.length) await db.observations.bulkAdd(observations);
      if (remote.settings) await db.settings.put({ ...remote.settings, id: 1 });
    });
    await CycleService.evaluateCycles();
    storedKeys.lastSyncTime.set(nowText());
    return { observations: remote.observations.length, cycles: remote.cycles.length };
  },

  getLastSyncTime(): string | undefined {
    return storedKeys.lastSyncTime.get();
  },
};

/** The merge that follows a sign-in, with one notice of what it did; never fails. */
export async function mergeAfterSignIn(): Promise<void> {
  try {
    const { pulled, pushed } = await syncService.mergeWithServer();
    if (pulled > 0 && pushed > 0) notify('Synced this device with your account', 'success');
    else if (pulled > 0) notify('Loaded your account data', 'success');
    else if (pushed > 0) notify('Backed up this device to your account', 'success');
  } catch {
    // Reported nowhere: the next merge tries again.
  }
}

/** After each local save or delete while signed in: upload, and say so when it fails. */
export function uploadAfterLocalChange(): void {
  if (!AuthClient.state.loggedIn) return;
  syncService.upload(0).catch(() => notify('Sync failed — your data is saved locally', 'error'));
}

