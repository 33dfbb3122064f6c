/**
 * What a failed database call means for her, in plain words. The browser and
 * Dexie report storage failures as names and engine texts ("AbortError",
 * "Transaction aborted", "Connection to Indexed Database server lost");
 * these are never shown as they are.
 */
import { t, type MessageKey } from '../core/i18n';

export type StorageAction = 'save' | 'delete';

/**
 * - quota: the disk (or the origin's quota) is full;
 * - connection: the connection to the database was lost mid-call;
 * - derived: the day was written, but the cycle evaluation after it failed;
 * - storage: any other failure of the database;
 * - other: not a storage failure; its own message is meant for her.
 */
export type StorageFailureKind = 'quota' | 'connection' | 'derived' | 'storage' | 'other';

/** The write succeeded; the evaluation that follows it did not. */
export class DerivedDataError extends Error {
  constructor(override readonly cause: unknown) {
    super(t('data.derivedError'));
    this.name = 'DerivedDataError';
  }
}

const QUOTA_TEXT = /quota|disk is full|disk full|database or disk|no space|SQLITE_FULL/i;
const CONNECTION_NAMES = new Set(['DatabaseClosedError', 'InvalidStateError']);
const CONNECTION_TEXT = /server lost|connection is closing|connection was closed|database has been closed/i;
const STORAGE_NAMES = new Set([
  'AbortError',
  'UnknownError',
  'TransactionInactiveError',
  'OpenFailedError',
  'TimeoutError',
  'ConstraintError',
  'DataError',
  'DataCloneError',
  'VersionError',
  'NotFoundError',
  'ReadOnlyError',
  'MissingAPIError',
  'BulkError',
  'ModifyError',
  'InternalError',
  'PrematureCommitError',
  'SubTransactionError',
]);

/** The error and everything it wraps: Dexie's `inner`, `cause`, and a bulk call's `failures`. */
function chain(error: unknown): { name: string; message: string }[] {
  const seen = new Set<unknown>();
  const found: { name: string; message: string }[] = [];
  const visit = (e: unknown, depth: number): void => {
    if (e === null || typeof e !== 'object' || seen.has(e) || depth > 8) return;
    seen.add(e);
    const record = e as Record<string, unknown>;
    found.push({
      name: typeof record.name === 'string' ? record.name : '',
      message: typeof record.message === 'string' ? record.message : '',
    });
    visit(record.inner, depth + 1);
    visit(record.cause, depth + 1);
    const failures = record.failures;
    if (Array.isArray(failures)) for (const f of failures) visit(f, depth + 1);
    else if (failures && typeof failures === 'object') for (const f of Object.values(failures)) visit(f, depth + 1);
  };
  visit(error, 0);
  return found;
}

/** Failures found to have happened on a full disk although they did not say so (free-space.ts). */
const onFullDisk = new WeakSet<object>();

/** `error` happened while the disk was full: it counts as 'quota' from now on. */
export function markDiskFull(error: unknown): void {
  if (typeof error === 'object' && error !== null) onFullDisk.add(error);
}

export function classifyStorageError(error: unknown): StorageFailureKind {
  if (error instanceof DerivedDataError) return 'derived';
  if (typeof error === 'object' && error !== null && onFullDisk.has(error)) return 'quota';
  const links = chain(error);
  if (links.some((l) => l.name === 'QuotaExceededError' || QUOTA_TEXT.test(l.message))) return 'quota';
  if (links.some((l) => CONNECTION_NAMES.has(l.name) || CONNECTION_TEXT.test(l.message))) return 'connection';
  if (links.some((l) => STORAGE_NAMES.has(l.name) || /^Transaction aborted/i.test(l.message))) return 'storage';
  return 'other';
}

/** The message of each kind of failure, per action; 'other' is the fallback for an error without a message. */
const MESSAGES: Readonly<Record<StorageFailureKind, Record<StorageAction, MessageKey>>> = {
  quota: { save: 'data.saveQuota', delete: 'data.deleteQuota' },
  connection: { save: 'data.saveConnection', delete: 'data.deleteConnection' },
  derived: { save: 'data.saveDerived', delete: 'data.deleteDerived' },
  storage: { save: 'data.saveStorage', delete: 'data.deleteStorage' },
  other: { save: 'data.saveOther', delete: 'data.deleteOther' },
};

/** The message shown when `action` on one day failed with `error`. */
export function storageFailureMessage(error: unknown, action: StorageAction): string {
  const kind = classifyStorageError(error);
  if (kind === 'other' && error instanceof Error && error.message) return error.message;
  return t(MESSAGES[kind][action]);
}
