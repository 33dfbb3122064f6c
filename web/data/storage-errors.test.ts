import { afterEach, describe, expect, test, vi } from 'vitest';
import { diagnoseStorageError } from './free-space';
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
    [
      'a bulk write with one quota failure',
      Object.assign(new Error('2 of 3 failed'), { name: 'BulkError', failures: [dom('ConstraintError'), dom('QuotaExceededError')] }),
      'quota',
    ],
    [
      "WebKit's lost server",
      dexie('UnknownError', 'Connection to Indexed Database server lost. Refresh the page to try again'),
      'connection',
    ],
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
    expect(message).toBe(
      'This day could not be saved because the disk is full. Everything saved before is safe. Free some disk space, then press Save again.',
    );
  });

  test.each([
    ['save', dexie('AbortError', 'Transaction aborted'), /could not be saved.*Everything saved before is safe.*press Save again/],
    ['delete', dexie('AbortError', 'Transaction aborted'), /could not be deleted.*press Delete again/],
    [
      'save',
      dexie('UnknownError', 'Connection to Indexed Database server lost. Refresh the page to try again'),
      /was not saved: the connection to the local database was lost.*press Save again/,
    ],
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

describe('an aborted write on a full disk says so', () => {
  const MB = 1024 * 1024;
  const aborted = () => dexie('AbortError', 'Transaction aborted');
  const host = (answer: () => Promise<unknown>) => ({ hostInvoke: vi.fn(answer) });
  const estimate = (quota: number, usage: number) => ({ storage: { estimate: async () => ({ quota, usage }) } });
  afterEach(() => vi.unstubAllGlobals());

  const cases: [string, unknown, unknown, () => unknown, StorageFailureKind][] = [
    // name, host bridge (none: the browser), navigator, error, kind afterwards
    ['desktop host: no space left', host(async () => ({ available: 0, capacity: 8 * MB })), undefined, aborted, 'quota'],
    [
      'desktop host: a lost connection on a full disk',
      host(async () => ({ available: MB, capacity: 8 * MB })),
      undefined,
      () => dexie('UnknownError', 'Connection to Indexed Database server lost. Refresh the page to try again'),
      'quota',
    ],
    [
      'desktop host: plenty of space',
      host(async () => ({ available: 900 * MB, capacity: 1000 * MB })),
      estimate(100, 100),
      aborted,
      'storage',
    ],
    [
      "desktop host cannot tell: the browser's estimate decides",
      host(async () => {
        throw new Error('unknown command');
      }),
      estimate(10 * MB, 9 * MB),
      aborted,
      'quota',
    ],
    ['browser: the estimate leaves no room', undefined, estimate(50 * MB, 49.5 * MB), aborted, 'quota'],
    ['browser: the estimate leaves room', undefined, estimate(500 * MB, 1 * MB), aborted, 'storage'],
    ['browser without an estimate', undefined, {}, aborted, 'storage'],
    [
      'an error of the app itself is left alone',
      host(async () => ({ available: 0 })),
      undefined,
      () => new Error('Choose a date'),
      'other',
    ],
  ];
  test.each(cases)('%s', async (_name, bridge, navigator, makeError, kind) => {
    if (bridge) vi.stubGlobal('__TESSARY__', bridge);
    if (navigator) vi.stubGlobal('navigator', navigator);
    const error = makeError();
    await diagnoseStorageError(error);
    expect(classifyStorageError(error)).toBe(kind);
    if (kind === 'quota') expect(storageFailureMessage(error, 'save')).toMatch(/^This day could not be saved because the disk is full\./);
  });
});
