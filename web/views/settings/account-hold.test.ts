import { describe, expect, test } from 'vitest';
import type { SyncHold } from '../../account/sync';
import { failureText, noKeyText, refusedLine, syncNotice, unreadableText } from './account-hold';

describe('syncNotice', () => {
  test.each<[string, SyncHold | undefined, boolean, string | undefined, string[]]>([
    ['syncing normally', undefined, false, undefined, []],
    ['first merge missing: local changes wait, try again', 'firstMerge', false, 'Not syncing yet', ['tryAgain']],
    ['no key: sign in again', 'noKey', false, 'Backup locked', ['signInAgain']],
    [
      'unreadable copy: her choice between replacing and pausing',
      'unreadable',
      false,
      'Your backup can’t be opened',
      ['replace', 'pause', 'exportBackup'],
    ],
    ['plain copy on the server: compare', 'plainCopy', false, 'Unsealed copy on the server', ['compare']],
    ['paused: resume or replace', 'paused', false, 'Syncing is paused', ['resume', 'replace']],
    ['offline is told as offline, whatever else holds', 'firstMerge', true, 'Offline', []],
    ['offline while syncing normally', undefined, true, 'Offline', []],
  ])('%s', (_name, hold, offline, title, actions) => {
    const notice = syncNotice(hold, offline);
    expect(notice?.title).toBe(title);
    expect(notice?.actions ?? []).toEqual(actions);
  });

  test('the unreadable copy is explained in plain words', () => {
    expect(syncNotice('unreadable', false)!.lines[0]).toMatch(/^Your backup was sealed with your previous password/);
  });
});

describe('failureText is never empty and names the held cause', () => {
  test.each<[string | undefined, SyncHold | undefined, string]>([
    ['', undefined, 'Fallback'],
    [undefined, undefined, 'Fallback'],
    ['   ', 'firstMerge', 'Fallback'],
    ['Sync upload failed', undefined, 'Sync upload failed'],
    ['', 'unreadable', unreadableText()],
    ['OperationError', 'paused', unreadableText()],
    ['Please sign out and back in to access your encrypted data', 'noKey', noKeyText()],
  ])('%j with %s', (message, hold, expected) => expect(failureText(message, hold, 'Fallback')).toBe(expected));
});

test.each([
  [0, undefined],
  [-1, undefined],
  [1, '1 record in your account’s copy could not be read (for example an impossible date) and was skipped; the rest was merged.'],
  [3, '3 records in your account’s copy could not be read (for example an impossible date) and were skipped; the rest was merged.'],
])('refusedLine(%i)', (count, line) => expect(refusedLine(count)).toBe(line));
