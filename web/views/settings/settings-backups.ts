import '../../static/styles/settings-backups.css';
import { parseDate } from '../../core/dates';
import { AutoBackups, type AutoBackup } from '../../data/auto-backup';
import { h } from '../shell/dom';
import { openImportPreview } from './import-preview';
import { card, hint, type SettingsRender } from './settings-card';
import { showToast } from '../shell/toast';

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** "March 2, 2026". */
function dateLabel(date: string): string {
  return parseDate(date).toLocaleDateString('en-US', { year: 'numeric', month: 'long', day: 'numeric' });
}

function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** One backup: its date, size and Restore, which opens the import preview (nothing is written before she confirms). */
function backupRow(view: SettingsRender, backup: AutoBackup): HTMLElement {
  const restore = h(
    'button',
    { type: 'button', class: 'btn btn-secondary btn-small', attrs: { 'aria-label': `Restore the backup of ${dateLabel(backup.date)}` } },
    'Restore',
  );
  restore.addEventListener('click', async () => {
    restore.disabled = true;
    try {
      await openImportPreview(await AutoBackups.read(backup.name), backup.name);
      view.rerender();
    } catch (error) {
      showToast(`Could not open the backup: ${errorText(error)}`, 'error');
    } finally {
      restore.disabled = false;
    }
  });
  return h(
    'li',
    null,
    h('span', { class: 'backups-date' }, dateLabel(backup.date)),
    h('span', { class: 'backups-size' }, sizeLabel(backup.size)),
    restore,
  );
}

async function fillCard(view: SettingsRender, body: HTMLElement): Promise<void> {
  let status;
  try {
    status = await AutoBackups.status();
  } catch (error) {
    body.replaceChildren(h('p', { class: 'backups-error' }, `Could not read the backup folder: ${errorText(error)}`));
    return;
  }
  if (!view.isCurrent()) return;
  const choose = h('button', { type: 'button', class: 'btn btn-secondary btn-block' }, 'Choose Folder…');
  choose.addEventListener('click', async () => {
    choose.disabled = true;
    try {
      if (!(await AutoBackups.chooseFolder())) return;
      // The new folder gets today's backup at once.
      await AutoBackups.run().catch(() => undefined);
      view.rerender();
    } catch (error) {
      showToast(`Could not use that folder: ${errorText(error)}`, 'error');
    } finally {
      choose.disabled = false;
    }
  });
  const failure = AutoBackups.lastFailure();
  const parts: HTMLElement[] = [
    h(
      'p',
      { class: 'settings-text' },
      'Once a day, when your chart has changed, Tessary saves a backup file in this folder. The newest 30 are kept; older ones are removed.',
    ),
    h('p', { class: 'backups-folder', attrs: { 'aria-label': 'Backup folder' } }, status.folder),
    choose,
  ];
  if (failure) parts.push(h('p', { class: 'backups-error', attrs: { role: 'alert' } }, `The last automatic backup failed: ${failure}`));
  parts.push(
    status.backups.length
      ? h(
          'ul',
          { class: 'backups-list', attrs: { 'aria-label': 'Automatic backups' } },
          status.backups.map((backup) => backupRow(view, backup)),
        )
      : hint('No automatic backups yet. The first is saved when Tessary starts or within the hour after you record a day.'),
  );
  body.replaceChildren(...parts);
}

/** The "Automatic Backups" card, in the desktop program only; it fills itself in from the host. */
export function autoBackupCards(view: SettingsRender): HTMLElement[] {
  if (!AutoBackups.available()) return [];
  const body = h('div', { class: 'backups-body' }, hint('Loading…'));
  void fillCard(view, body);
  return [card('Automatic Backups', body)];
}
