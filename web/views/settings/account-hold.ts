/**
 * What the Account card says about syncing and which actions it offers:
 * decided here from the engine's hold and the connection, drawn by
 * settings-account.ts.
 */
import type { SyncHold } from '../../account/sync';
import { t, tn, type MessageKey } from '../../core/i18n';

export type HoldAction = 'tryAgain' | 'signInAgain' | 'replace' | 'pause' | 'resume' | 'compare' | 'exportBackup';

export interface SyncNotice {
  /** "warn" for held uploads that need her, "info" for a state she chose or cannot change. */
  tone: 'warn' | 'info';
  title: string;
  lines: string[];
  actions: HoldAction[];
}

export const ACTION_LABELS: Record<HoldAction, MessageKey> = {
  tryAgain: 'settings.tryAgain',
  signInAgain: 'settings.actionSignInAgain',
  replace: 'settings.actionReplace',
  pause: 'settings.actionPause',
  resume: 'settings.actionResume',
  compare: 'settings.compareWithServer',
  exportBackup: 'settings.actionExportBackup',
};

/** A notice as keys; its texts are looked up when it is shown. */
interface NoticeKeys {
  tone: SyncNotice['tone'];
  title: MessageKey;
  lines: MessageKey[];
  actions: HoldAction[];
}

const NOTICES: Record<SyncHold, NoticeKeys> = {
  firstMerge: {
    tone: 'warn',
    title: 'settings.holdFirstMergeTitle',
    lines: ['settings.holdFirstMerge1', 'settings.holdFirstMerge2'],
    actions: ['tryAgain'],
  },
  noKey: {
    tone: 'warn',
    title: 'settings.holdNoKeyTitle',
    lines: ['settings.holdNoKey1', 'settings.holdNoKey2'],
    actions: ['signInAgain'],
  },
  unreadable: {
    tone: 'warn',
    title: 'settings.holdUnreadableTitle',
    lines: ['settings.holdUnreadable1', 'settings.holdUnreadable2'],
    actions: ['replace', 'pause', 'exportBackup'],
  },
  plainCopy: {
    tone: 'warn',
    title: 'settings.holdPlainCopyTitle',
    lines: ['settings.holdPlainCopy1', 'settings.holdPlainCopy2'],
    actions: ['compare'],
  },
  paused: {
    tone: 'info',
    title: 'settings.holdPausedTitle',
    lines: ['settings.holdPaused1'],
    actions: ['resume', 'replace'],
  },
};

const OFFLINE: NoticeKeys = {
  tone: 'info',
  title: 'settings.offlineTitle',
  lines: ['settings.offlineLine'],
  actions: [],
};

/** The card's sync notice, or nothing while syncing normally. Being offline comes first: no action can work then. */
export function syncNotice(hold: SyncHold | undefined, offline: boolean): SyncNotice | undefined {
  const keys = offline ? OFFLINE : hold && NOTICES[hold];
  if (!keys) return undefined;
  return { tone: keys.tone, title: t(keys.title), lines: keys.lines.map((line) => t(line)), actions: keys.actions };
}

/** The line about records from the account's copy that failed the checks. */
export function refusedLine(refused: number): string | undefined {
  if (refused <= 0) return undefined;
  return tn('settings.refusedLine', refused);
}

export const unreadableText = (): string => t('settings.unreadableText');
export const noKeyText = (): string => t('settings.noKeyText');

/**
 * The text of a failed sync action: the held state explains it when it is
 * why the action failed; otherwise the error's own message, or the fallback
 * when it has none. Never empty.
 */
export function failureText(message: string | undefined, hold: SyncHold | undefined, fallback: string): string {
  if (hold === 'unreadable' || hold === 'paused') return unreadableText();
  if (hold === 'noKey') return noKeyText();
  return message?.trim() ? message : fallback;
}
