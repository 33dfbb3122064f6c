import '../../static/styles/backup-reminder.css';
import { syncHold, syncService } from '../../account/sync';
import { saveBackupDocument, saveChartCsv } from '../../data/file-save';
import { failureText } from './account-hold';
import { askChoice } from '../shell/choice-dialog';
import { storedKeys } from '../../data/storage';
import { clearChartData } from '../../data/sync-store';
import { countObservations, ChartTransfer } from '../../data/transfer';
import { renderChartView } from '../chart';
import { exportChartImage } from '../chart';
import { backupReminder } from './backup-reminder';
import { openImportPreview } from './import-preview';
import { openCompareDialog } from './compare-dialog';
import { h } from '../shell/dom';
import { appRouter } from '../shell/router';
import { card, hint, type SettingsRender } from './settings-card';
import { showToast } from '../shell/toast';

const errorMessage = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** Reports a failure to her, and to the console for diagnosis. */
const failed =
  (what: string) =>
  (error: unknown): void => {
    console.error(what, error);
    showToast(`${what}: ${errorMessage(error)}`, 'error');
  };

function block(text: string, onClick: (button: HTMLButtonElement) => void, kind: 'secondary' | 'danger' = 'secondary'): HTMLButtonElement {
  const button = h('button', { type: 'button', class: `btn btn-${kind} btn-block` }, text);
  button.addEventListener('click', () => onClick(button));
  return button;
}

/** Disables the button while `work` runs. */
async function busy(button: HTMLButtonElement, work: () => Promise<void>): Promise<void> {
  button.disabled = true;
  try {
    await work();
  } finally {
    button.disabled = false;
  }
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

/**
 * "Print Chart": shows the chart view and opens the print dialog two frames
 * after the whole chart is drawn (a long history adds its older rows after
 * the first paint, and they must be on paper too).
 */
async function printChart(content: HTMLElement): Promise<void> {
  const router = appRouter();
  if (router.currentPath() !== '/chart') {
    await new Promise<void>((resolve) => {
      window.addEventListener('hashchange', () => resolve(), { once: true });
      router.navigate('/chart');
    });
  }
  // The route has started drawing; this drawing supersedes it and tells when every row is in.
  await renderChartView(content);
  await nextFrame();
  await nextFrame();
  window.print();
}

/**
 * "Import Data (JSON)": a hidden file input for .json files and the button
 * that opens it. The chosen file goes to the import preview; the view is
 * drawn again once the preview has closed.
 */
function importControl(view: SettingsRender): HTMLElement[] {
  const input = h('input', {
    type: 'file',
    accept: '.json,application/json',
    class: 'settings-file-input',
    hidden: true,
    attrs: { 'aria-hidden': 'true', tabindex: -1 },
  });
  const button = block('Import Data (JSON)', () => input.click());
  input.addEventListener('change', () => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    void busy(button, async () => {
      let text: string;
      try {
        text = await file.text();
      } catch (error) {
        window.alert(`Import failed: ${errorMessage(error)}`);
        return;
      }
      await openImportPreview(text, file.name);
      view.rerender();
    });
  });
  return [button, input];
}

/** "Export Data (JSON)": the backup file; once handed over, its time is noted for the reminder. */
async function exportBackup(view: SettingsRender): Promise<void> {
  try {
    const result = await saveBackupDocument(await ChartTransfer.exportJSON());
    if (result === 'cancelled') return;
    // Said only when the desktop program wrote the file (or it was shared).
    if (result === 'saved') showToast('Backup saved — keep it somewhere safe', 'success');
  } catch (error) {
    console.error('Could not export the backup', error);
    showToast(`Could not create a backup: ${errorMessage(error)}`, 'error');
    return;
  }
  storedKeys.lastBackupTime.set(new Date().toISOString());
  view.rerender();
}

async function exportCsv(): Promise<void> {
  try {
    if ((await saveChartCsv(await ChartTransfer.exportCSV())) === 'saved') showToast('Chart CSV saved', 'success');
  } catch (error) {
    console.error('Could not export the CSV', error);
    showToast(`Could not export the chart (CSV): ${errorMessage(error)}`, 'error');
  }
}

/**
 * Runs a service operation from its button: disabled and spinning while it
 * runs; a failure is shown as a toast and gives the button back. Success is
 * the caller's (a toast and a new render).
 */
async function withService<T>(
  button: HTMLButtonElement,
  work: () => Promise<T>,
  fallback: string,
  done: (result: T) => void,
): Promise<void> {
  button.disabled = true;
  button.classList.add('btn-loading');
  let result: T;
  try {
    result = await work();
  } catch (error) {
    showToast(failureText(error instanceof Error ? error.message : undefined, syncHold(), fallback), 'error');
    button.disabled = false;
    button.classList.remove('btn-loading');
    return;
  }
  done(result);
}

/** Compare, upload and download, first in the card while signed in. */
function signedInButtons(view: SettingsRender): HTMLElement[] {
  if (!view.signedIn) return [];
  const upload = (button: HTMLButtonElement) =>
    // Her explicit choice: also replaces a copy this device has not merged or cannot open.
    void withService(
      button,
      () => syncService.replaceAccountCopy(),
      'Sync upload failed',
      () => {
        showToast('Synced successfully', 'success');
        view.rerender();
      },
    );
  const download = (button: HTMLButtonElement) => {
    if (!window.confirm('This will replace all local data with the server copy. Continue?')) return;
    void withService(
      button,
      () => syncService.download(),
      'Could not read server data',
      ({ cycles, observations }) => {
        showToast(`Downloaded ${cycles} cycles and ${observations} observations`, 'success');
        view.rerender();
      },
    );
  };
  return [
    block('Compare with Server', () => void openCompareDialog(() => view.rerender())),
    hint('Check whether this device and the server have any differences.'),
    block('Upload to Server', upload),
    hint('Saves this device’s data to the server, replacing what’s stored there.'),
    block('Download from Server', download),
    hint('Replaces this device’s data with what’s on the server.'),
  ];
}

/** Clear All Data while signed in: the account's copy too, only this device, or nothing. */
function askClearSignedIn(): Promise<'account' | 'device' | undefined> {
  return askChoice<'account' | 'device'>({
    title: 'Clear All Data',
    paragraphs: [
      'This permanently deletes all your observations and cycles on this device.',
      'Your account also holds a copy. Clear it too, and your other devices remove these days at their next sync. Clear only this device, and the account’s copy stays: its days come back to this device at the next sync. To keep this device empty, sign out first.',
    ],
    choices: [
      { value: 'account', label: 'Clear this device and the account’s copy', kind: 'danger' },
      { value: 'device', label: 'Clear only this device', kind: 'secondary' },
    ],
  });
}

/** The Data Management card. */
export async function dataManagementCard(view: SettingsRender): Promise<HTMLElement> {
  const count = await countObservations().catch(() => undefined);
  const offerSample = !view.signedIn && count === 0;
  const reminder = backupReminder(storedKeys.lastBackupTime.get(), new Date(), (count ?? 1) > 0);

  const clearAll = async (): Promise<void> => {
    const choice = view.signedIn
      ? await askClearSignedIn()
      : window.confirm('Are you sure? This will permanently delete all your observations and cycles.')
        ? 'device'
        : undefined;
    if (!choice) return;
    try {
      // Only with the account's copy too are the cleared days recorded as deleted, for the other devices to follow.
      await clearChartData({ asDeleted: choice === 'account' });
    } catch (error) {
      console.error('Could not clear the data', error);
      showToast(failureText(error instanceof Error ? error.message : undefined, undefined, 'Could not clear the data'), 'error');
      return;
    }
    if (choice === 'account') {
      try {
        await syncService.clearAccountCopy();
      } catch (error) {
        // The deleted days stay recorded here: the next upload from this device carries them.
        const reason = failureText(error instanceof Error ? error.message : undefined, syncHold(), 'The service did not answer.');
        window.alert(
          `This device is cleared, but your account’s copy could not be cleared now. ${reason} The cleared days are removed from it at this device’s next sync.`,
        );
        view.rerender();
        return;
      }
    }
    window.alert(
      !view.signedIn
        ? 'All data cleared.'
        : choice === 'account'
          ? 'All data cleared, on this device and in your account’s copy.'
          : 'All data cleared on this device.',
    );
    view.rerender();
  };

  return card(
    'Data Management',
    ...signedInButtons(view),
    block('Save Chart Image', (button) => void exportChartImage(button)),
    block('Print Chart', (button) => void busy(button, () => printChart(view.container)).catch(failed('Could not print the chart'))),
    reminder && h('p', { class: 'settings-backup-reminder', attrs: { role: 'note' } }, reminder),
    block('Export Data (JSON)', (button) => void busy(button, () => exportBackup(view))),
    block('Export Chart (CSV)', (button) => void busy(button, exportCsv)),
    hint('Save or share the file to keep a backup off this device.'),
    ...importControl(view),
    block('Clear All Data', (button) => void busy(button, clearAll), 'danger'),
    offerSample &&
      block('Show Sample Data', () => {
        storedKeys.sampleDismissed.set(false);
        appRouter().navigate('/chart');
      }),
  );
}
