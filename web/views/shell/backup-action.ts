import { t } from '../../core/i18n';
import { saveBackupDocument, type SaveResult } from '../../data/file-save';
import { ChartTransfer } from '../../data/transfer';
import { showToast } from './toast';

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

interface SaveTexts {
  /** Shown once the file is written or shared. */
  saved: string;
  /** Also shown for a browser download (whose outcome the page cannot see). */
  downloaded?: string;
  /** The error toast without a reason... */
  failed: string;
  /** ...and with one. */
  failedWith: (reason: string) => string;
  /** For the console. */
  logged: string;
}

/**
 * Makes a button save a file, disabled while it works, and report: the saved
 * text only after a real save, nothing when she cancelled, and the failure
 * with its reason.
 */
function onClickSave(button: HTMLButtonElement, save: () => Promise<SaveResult>, texts: SaveTexts): HTMLButtonElement {
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      const result = await save();
      if (result === 'saved') showToast(texts.saved, 'success');
      else if (result === 'downloaded' && texts.downloaded) showToast(texts.downloaded, 'success');
    } catch (error) {
      console.error(texts.logged, error);
      const reason = errorText(error);
      showToast(reason ? texts.failedWith(reason) : texts.failed, 'error');
    } finally {
      button.disabled = false;
    }
  });
  return button;
}

/** "Back up" and "Export a backup first": save the backup file and say so. */
export function onClickBackup(button: HTMLButtonElement): HTMLButtonElement {
  return onClickSave(button, async () => saveBackupDocument(await ChartTransfer.exportJSON()), {
    saved: t('shell.backupSaved'),
    downloaded: t('shell.backupSaved'),
    failed: t('shell.backupFailed'),
    failedWith: (reason) => t('shell.backupFailedReason', { reason }),
    logged: 'Could not create a backup',
  });
}
