import { saveBackupDocument, type SaveResult } from '../../data/file-save';
import { ChartTransfer } from '../../data/transfer';
import { showToast } from './toast';

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

interface SaveTexts {
  /** Shown once the file is written or shared. */
  saved: string;
  /** Also shown for a browser download (whose outcome the page cannot see). */
  downloaded?: string;
  /** Start of the error toast; the reason follows. */
  failed: string;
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
      console.error(texts.failed, error);
      const reason = errorText(error);
      showToast(reason ? `${texts.failed}: ${reason}` : texts.failed, 'error');
    } finally {
      button.disabled = false;
    }
  });
  return button;
}

const BACKUP_SAVED = 'Backup saved — keep it somewhere safe';

/** "Back up" and "Export a backup first": save the backup file and say so. */
export function onClickBackup(button: HTMLButtonElement): HTMLButtonElement {
  return onClickSave(button, async () => saveBackupDocument(await ChartTransfer.exportJSON()), {
    saved: BACKUP_SAVED,
    downloaded: BACKUP_SAVED,
    failed: 'Could not create a backup',
  });
}
