import { DataTransfer } from '../data/transfer';
import { showToast } from './toast';

/** Makes a button save a backup file, disabled while the backup is made. */
export function onClickBackup(button: HTMLButtonElement): HTMLButtonElement {
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      if (await DataTransfer.downloadBackup()) showToast('Backup saved — keep it somewhere safe', 'success');
    } catch {
      showToast('Could not create a backup', 'error');
    } finally {
      button.disabled = false;
    }
  });
  return button;
}
