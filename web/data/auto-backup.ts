import { today } from '../core/dates';
import { t } from '../core/i18n';
import { hostBridge, hostErrorText, type HostBridge } from './host-bridge';
import { storedKeys } from './storage';
import { countObservations, ChartTransfer } from './transfer';

/**
 * Automatic backups in the desktop program. The host keeps them in a folder
 * she chooses (a Documents subfolder until then), one dated file a day, the
 * newest 30; it writes a day's file only when the chart differs from the
 * newest backup there. The page hands it the backup document.
 */

/** One backup in the folder. */
export interface AutoBackup {
  name: string;
  /** YYYY-MM-DD, the day it was written. */
  date: string;
  /** Bytes. */
  size: number;
}

export interface AutoBackupStatus {
  folder: string;
  /** Newest first. */
  backups: AutoBackup[];
}

/** What one run did; "unavailable" outside the desktop program, "empty" with no days recorded. */
export type AutoBackupRun = 'written' | 'unchanged' | 'done-today' | 'empty' | 'unavailable';

/** First run after start-up, then one an hour (a window left open across midnight still gets its day). */
const FIRST_RUN_MS = 3_000;
const RUN_EVERY_MS = 60 * 60 * 1000;

let lastFailure: string | undefined;
let started = false;

function bridge(): HostBridge {
  const found = hostBridge();
  if (!found) throw new Error(t('data.autoBackupNeedsDesktop'));
  return found;
}

async function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return await bridge().hostInvoke(command, args);
  } catch (error) {
    throw new Error(hostErrorText(error), { cause: error });
  }
}

function isBackup(value: unknown): value is AutoBackup {
  const b = value as AutoBackup | null;
  return !!b && typeof b.name === 'string' && typeof b.date === 'string' && typeof b.size === 'number';
}

export const AutoBackups = {
  /** Whether this is the desktop program. */
  available(): boolean {
    return hostBridge() !== undefined;
  },

  /** The folder and its backups. */
  async status(): Promise<AutoBackupStatus> {
    const answer = (await invoke('backup_status')) as { folder?: unknown; backups?: unknown } | null;
    return {
      folder: typeof answer?.folder === 'string' ? answer.folder : '',
      backups: Array.isArray(answer?.backups) ? answer.backups.filter(isBackup) : [],
    };
  },

  /** The native folder dialog; the new folder, or undefined when she cancelled. */
  async chooseFolder(): Promise<string | undefined> {
    const answer = (await invoke('backup_choose_folder')) as { status?: unknown; folder?: unknown } | null;
    return answer?.status === 'chosen' && typeof answer.folder === 'string' ? answer.folder : undefined;
  },

  /** The text of one backup of the folder. */
  async read(name: string): Promise<string> {
    const answer = (await invoke('backup_read', { name })) as { content?: unknown } | null;
    if (typeof answer?.content !== 'string') throw new Error(t('data.backupNotRead'));
    return answer.content;
  },

  /** Hands today's backup to the host, which writes it unless the day has one or the chart is unchanged. */
  async run(): Promise<AutoBackupRun> {
    if (!AutoBackups.available()) return 'unavailable';
    try {
      if ((await countObservations()) === 0) return 'empty';
      // The hourly runs of a day that has its backup skip making the document.
      if ((await AutoBackups.status()).backups[0]?.date === today()) {
        lastFailure = undefined;
        return 'done-today';
      }
      const answer = (await invoke('backup_write', { content: await ChartTransfer.exportJSON() })) as { status?: unknown } | null;
      const status = answer?.status;
      if (status !== 'written' && status !== 'unchanged' && status !== 'done-today') throw new Error(t('data.autoBackupNotWritten'));
      if (status === 'written') storedKeys.lastBackupTime.set(new Date().toISOString());
      lastFailure = undefined;
      return status;
    } catch (error) {
      lastFailure = hostErrorText(error);
      throw error;
    }
  },

  /** The reason the last run failed, until a run succeeds. */
  lastFailure(): string | undefined {
    return lastFailure;
  },
};

/**
 * Desktop program: runs the automatic backup shortly after start-up and
 * every hour. `onFailure` hears a failure's reason, once until it changes.
 */
export function startAutomaticBackups(onFailure?: (reason: string) => void): void {
  if (started || !AutoBackups.available()) return;
  started = true;
  let told: string | undefined;
  const run = (): void => {
    AutoBackups.run().then(
      () => {
        told = undefined;
      },
      (error: unknown) => {
        console.error('Automatic backup failed', error);
        const reason = hostErrorText(error);
        if (reason !== told) onFailure?.(reason);
        told = reason;
      },
    );
  };
  setTimeout(run, FIRST_RUN_MS);
  setInterval(run, RUN_EVERY_MS);
}
