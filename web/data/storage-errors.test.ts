import { describe, expect, test } from 'vitest';
import { classifyStorageError, DerivedDataError, storageFailureMessage, type StorageFailureKind } from './storage-errors';

const dom = (name: string, message = '') => new DOMException(message, name);
/** Dexie's shape: its own name and message, the browser's error as `inner`. */
const dexie = (name: string, message: string, inner?: unknown) => Object.assign(new Error(message), { name, inner });

describe('classifyStorageError', () => {
  const cases: [string, unknown, StorageFailureKind][] = [
    ['QuotaExceededError from the browser', dom('QuotaExceededError', 'The quota has been exceeded.'), 'quota'],
    ['Dexie QuotaExceededError', dexie('QuotaExceededError', 'QuotaExceededError'), 'quota'],
    ['"Transaction aborted" with a quota inner', dexie('AbortError', 'Transaction aborted', dom('QuotaExceededError')), 'quota'],
    ['an SQLite full disk text', dexie('UnknownError', 'database or disk is full'), 'quota'],
    ['a bulk write with one quota failure', Object.assign(new Error('2 of 3 failed'), { name: 'BulkError', failures: [dom('ConstraintError'), dom('QuotaExceededError')] }), 'quota'],
    ['WebKit\'s lost server', dexie('UnknownError', 'Connection to Indexed Database server lost. Refresh the page to try again'), 'connection'],
    ['Dexie DatabaseClosedError', dexie('DatabaseClosedError', 'Database has been closed'), 'connection'],
    ['InvalidStateError: the connection is closing', dom('InvalidStateError', 'The database connection is closing.'), 'connection'],
    ['a bare "Transaction aborted"', dexie('AbortError', 'Transaction aborted'), 'storage'],
    ['UnknownError', dom('UnknownError', 'An unknown error occurred within Indexed Database.'), 'storage'],
    ['the write landed, the evaluation failed', new DerivedDataError(dom('UnknownError')), 'derived'],
    ['an error of the app itself', new Error('Cannot save an observation without a valid date'), 'other'],
    ['not an error at all', 'nope', 'other'],
  ];
  test.each(cases)('%s', (_, error, kind) => expect(classifyStorageError(error)).toBe(kind));

  test('a cycle in the wrapped errors ends', () => {
    const a = Object.assign(new Error('Transaction aborted'), { name: 'AbortError', inner: undefined as unknown });
    a.inner = { name: 'X', message: '', inner: a };
    expect(classifyStorageError(a)).toBe('storage');
  });
});

describe('storageFailureMessage', () => {
  test('a full disk says so, and that earlier data is safe', () => {
    const message = storageFailureMessage(dexie('AbortError', 'Transaction aborted', dom('QuotaExceededError')), 'save');
    expect(message).toBe('This day could not be saved because the disk is full. Everything saved before is safe. Free some disk space, then press Save again.');
  });

  test.each([
    ['save', dexie('AbortError', 'Transaction aborted'), /could not be saved.*Everything saved before is safe.*press Save again/],
    ['delete', dexie('AbortError', 'Transaction aborted'), /could not be deleted.*press Delete again/],
    ['save', dexie('UnknownError', 'Connection to Indexed Database server lost. Refresh the page to try again'), /was not saved: the connection to the local database was lost.*press Save again/],
    ['save', new DerivedDataError(new Error('x')), /^This day was saved, but the cycles and stamps could not be updated/],
    ['save', new Error('Choose a date'), /^Choose a date$/],
    ['delete', 42, /^This day could not be deleted\.$/],
  ] as const)('%s: %s', (action, error, pattern) => {
    const message = storageFailureMessage(error, action);
    expect(message).toMatch(pattern);
    // Engine texts never reach her.
    expect(message).not.toMatch(/Transaction aborted|Indexed Database|Refresh the page|Error\b/);
  });
});
