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
import { t } from '../../core/i18n';
import { h } from '../shell/dom';
import { appRouter } from '../shell/router';
import { card, hint, type SettingsRender } from './settings-card';
import { showToast } from '../shell/toast';

const errorMessage = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** Reports a failed print to her, and to the console for diagnosis. */
const printFailed = (error: unknown): void => {
  console.error('Could not print the chart', error);
  showToast(t('settings.printFailed', { error: errorMessage(error) }), 'error');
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
  const button = block(t('settings.importJson'), () => input.click());
  input.addEventListener('change', () => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    void busy(button, async () => {
      let text: string;
      try {
        text = await file.text();
      } catch (error) {
        window.alert(t('settings.importFailed', { error: errorMessage(error) }));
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
    if (result === 'saved') showToast(t('settings.backupSaved'), 'success');
  } catch (error) {
    console.error('Could not export the backup', error);
    showToast(t('settings.backupFailed', { error: errorMessage(error) }), 'error');
    return;
  }
  storedKeys.lastBackupTime.set(new Date().toISOString());
  view.rerender();
}

async function exportCsv(): Promise<void> {
  try {
    if ((await saveChartCsv(await ChartTransfer.exportCSV())) === 'saved') showToast(t('settings.csvSaved'), 'success');
  } catch (error) {
    console.error('Could not export the CSV', error);
    showToast(t('settings.csvFailed', { error: errorMessage(error) }), 'error');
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
      t('settings.uploadFailed'),
      () => {
        showToast(t('settings.synced'), 'success');
        view.rerender();
      },
    );
  const download = (button: HTMLButtonElement) => {
    if (!window.confirm(t('settings.downloadQuestion'))) return;
    void withService(
      button,
      () => syncService.download(),
      t('settings.downloadFailed'),
      ({ cycles, observations }) => {
        showToast(t('settings.downloaded', { cycles, observations }), 'success');
        view.rerender();
      },
    );
  };
  return [
    block(t('settings.compareWithServer'), () => void openCompareDialog(() => view.rerender())),
    hint(t('settings.compareHint')),
    block(t('settings.uploadToServer'), upload),
    hint(t('settings.uploadHint')),
    block(t('settings.downloadFromServer'), download),
    hint(t('settings.downloadHint')),
  ];
}

/** Clear All Data while signed in: the account's copy too, only this device, or nothing. */
function askClearSignedIn(): Promise<'account' | 'device' | undefined> {
  return askChoice<'account' | 'device'>({
    title: t('settings.clearTitle'),
    paragraphs: [t('settings.clearWarning'), t('settings.clearAccountNote')],
    choices: [
      { value: 'account', label: t('settings.clearBoth'), kind: 'danger' },
      { value: 'device', label: t('settings.clearDeviceOnly'), kind: 'secondary' },
    ],
  });
}

/** The Data Management card. */
export async function dataManagementCard(view: SettingsRender): Promise<HTMLElement> {
  const count = await countObservations().catch(() => undefined);
  const offerSample = !view.signedIn && count === 0;
  const reminder = backupReminder(storedKeys.lastBackupTime.get(), new Date(), (count ?? 1) > 0);

  const clearAll = async (): Promise<void> => {
    const choice = view.signedIn ? await askClearSignedIn() : window.confirm(t('settings.clearConfirm')) ? 'device' : undefined;
    if (!choice) return;
    try {
      // Only with the account's copy too are the cleared days recorded as deleted, for the other devices to follow.
      await clearChartData({ asDeleted: choice === 'account' });
    } catch (error) {
      console.error('Could not clear the data', error);
      showToast(failureText(error instanceof Error ? error.message : undefined, undefined, t('settings.clearFailed')), 'error');
      return;
    }
    if (choice === 'account') {
      try {
        await syncService.clearAccountCopy();
      } catch (error) {
        // The deleted days stay recorded here: the next upload from this device carries them.
        const reason = failureText(error instanceof Error ? error.message : undefined, syncHold(), t('settings.serviceNoAnswer'));
        window.alert(t('settings.clearAccountFailed', { reason }));
        view.rerender();
        return;
      }
    }
    window.alert(t(!view.signedIn ? 'settings.cleared' : choice === 'account' ? 'settings.clearedBoth' : 'settings.clearedDevice'));
    view.rerender();
  };

  return card(
    t('settings.dataTitle'),
    ...signedInButtons(view),
    block(t('settings.saveImage'), (button) => void exportChartImage(button)),
    block(t('settings.printChart'), (button) => void busy(button, () => printChart(view.container)).catch(printFailed)),
    reminder && h('p', { class: 'settings-backup-reminder', attrs: { role: 'note' } }, reminder),
    block(t('settings.exportJson'), (button) => void busy(button, () => exportBackup(view))),
    block(t('settings.exportCsv'), (button) => void busy(button, exportCsv)),
    hint(t('settings.exportHint')),
    ...importControl(view),
    block(t('settings.clearTitle'), (button) => void busy(button, clearAll), 'danger'),
    offerSample &&
      block(t('settings.showSample'), () => {
        storedKeys.sampleDismissed.set(false);
        appRouter().navigate('/chart');
      }),
  );
}
