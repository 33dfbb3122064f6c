/**
 * The free space where the local database lives. WebKit reports a write that
 * failed for lack of space only as "Transaction aborted"; after such a
 * failure the space left tells whether the disk is full.
 */
import { classifyStorageError, markDiskFull } from './storage-errors';

/** Less than this left counts as a full disk: the database needs room for its journal, not only the record. */
export const FULL_DISK_BYTES = 4 * 1024 * 1024;

interface HostBridge {
  hostInvoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

/** The desktop host's answer for its data directory: WebKit's estimate there is a quota, not the disk. */
async function hostFreeSpace(bridge: HostBridge): Promise<number | undefined> {
  try {
    const answer = (await bridge.hostInvoke('storage_space', {})) as { available?: unknown } | null;
    const available = answer?.available;
    return typeof available === 'number' && available >= 0 ? available : undefined;
  } catch {
    return undefined;
  }
}

/** The browser's estimate: what the origin may still store (bounded by the disk's free space in Chromium). */
async function estimatedFreeSpace(): Promise<number | undefined> {
  try {
    const estimate = await globalThis.navigator?.storage?.estimate?.();
    if (!estimate || typeof estimate.quota !== 'number' || typeof estimate.usage !== 'number') return undefined;
    return Math.max(0, estimate.quota - estimate.usage);
  } catch {
    return undefined;
  }
}

/** Bytes the database may still use, as far as anything can tell; undefined when nothing can. */
export async function freeSpace(): Promise<number | undefined> {
  const bridge = (globalThis as unknown as { __TESSARY__?: HostBridge }).__TESSARY__;
  if (bridge) {
    const host = await hostFreeSpace(bridge);
    if (host !== undefined) return host;
  }
  return estimatedFreeSpace();
}

/**
 * After a failed database call: when the failure names no cause (an aborted
 * transaction, a lost connection) and the disk is full, the error is marked
 * as a full disk, so that `storageFailureMessage` and `classifyStorageError`
 * say so. Never fails.
 */
export async function diagnoseStorageError(error: unknown): Promise<void> {
  const kind = classifyStorageError(error);
  if (kind !== 'storage' && kind !== 'connection') return;
  const free = await freeSpace();
  if (free !== undefined && free < FULL_DISK_BYTES) markDiskFull(error);
}
