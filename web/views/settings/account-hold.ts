/**
 * What the Account card says about syncing and which actions it offers:
 * decided here from the engine's hold and the connection, drawn by
 * settings-account.ts.
 */
import type { SyncHold } from '../../account/sync';

export type HoldAction = 'tryAgain' | 'signInAgain' | 'replace' | 'pause' | 'resume' | 'compare' | 'exportBackup';

export interface SyncNotice {
  /** "warn" for held uploads that need her, "info" for a state she chose or cannot change. */
  tone: 'warn' | 'info';
  title: string;
  lines: string[];
  actions: HoldAction[];
}

export const ACTION_LABELS: Record<HoldAction, string> = {
  tryAgain: 'Try again',
  signInAgain: 'Sign in again',
  replace: 'Replace it with this device’s chart',
  pause: 'Keep it and pause syncing',
  resume: 'Resume syncing',
  compare: 'Compare with Server',
  exportBackup: 'Export a backup',
};

const NOTICES: Record<SyncHold, SyncNotice> = {
  firstMerge: {
    tone: 'warn',
    title: 'Not syncing yet',
    lines: [
      'This device has not yet merged with your account’s copy, so its changes stay on this device until it has.',
      'Nothing is uploaded before then, so your account’s copy cannot be replaced by this device by mistake.',
    ],
    actions: ['tryAgain'],
  },
  noKey: {
    tone: 'warn',
    title: 'Backup locked',
    lines: [
      'This device has no key to seal or open your backup, so nothing is uploaded.',
      'Sign in again with your password to unlock the backup; your changes stay on this device meanwhile.',
    ],
    actions: ['signInAgain'],
  },
  unreadable: {
    tone: 'warn',
    title: 'Your backup can’t be opened',
    lines: [
      'Your backup was sealed with your previous password, so this device can’t open it. This happens after a password reset.',
      'Replace it with this device’s chart, or keep it and pause syncing (for example while another device that still holds your chart catches up).',
    ],
    actions: ['replace', 'pause', 'exportBackup'],
  },
  plainCopy: {
    tone: 'warn',
    title: 'Unsealed copy on the server',
    lines: [
      'Your account holds a copy that was uploaded without sealing. This device does not merge it by itself.',
      'Compare it with this device, then choose which one to keep.',
    ],
    actions: ['compare'],
  },
  paused: {
    tone: 'info',
    title: 'Syncing is paused',
    lines: [
      'You chose to keep the backup on the server that this device can’t open. Changes stay on this device until you resume or replace it.',
    ],
    actions: ['resume', 'replace'],
  },
};

const OFFLINE: SyncNotice = {
  tone: 'info',
  title: 'Offline',
  lines: ['The service can’t be reached. Your changes are kept on this device and sync when the connection returns.'],
  actions: [],
};

/** The card's sync notice, or nothing while syncing normally. Being offline comes first: no action can work then. */
export function syncNotice(hold: SyncHold | undefined, offline: boolean): SyncNotice | undefined {
  if (offline) return OFFLINE;
  return hold ? NOTICES[hold] : undefined;
}

/** The line about records from the account's copy that failed the checks. */
export function refusedLine(refused: number): string | undefined {
  if (refused <= 0) return undefined;
  return refused === 1
    ? '1 record in your account’s copy could not be read (for example an impossible date) and was skipped; the rest was merged.'
    : `${refused} records in your account’s copy could not be read (for example an impossible date) and were skipped; the rest was merged.`;
}

export const UNREADABLE_TEXT =
  'Your backup was sealed with your previous password, so this device can’t open it. The Account card in Settings shows your choices.';
export const NO_KEY_TEXT = 'This device has no key to open your backup. Sign in again in Settings to unlock it.';

/**
 * The text of a failed sync action: the held state explains it when it is
 * why the action failed; otherwise the error's own message, or the fallback
 * when it has none. Never empty.
 */
export function failureText(message: string | undefined, hold: SyncHold | undefined, fallback: string): string {
  if (hold === 'unreadable' || hold === 'paused') return UNREADABLE_TEXT;
  if (hold === 'noKey') return NO_KEY_TEXT;
  return message?.trim() ? message : fallback;
}
