import '../../static/styles/settings-backups.css';
import { parseDate } from '../../core/dates';
import { AutoBackups, type AutoBackup } from '../../data/auto-backup';
import { currentLocale, formatNumber, t } from '../../core/i18n';
import { h } from '../shell/dom';
import { openImportPreview } from './import-preview';
import { card, hint, type SettingsRender } from './settings-card';
import { showToast } from '../shell/toast';

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** "March 2, 2026" / "2 de marzo de 2026". */
function dateLabel(date: string): string {
  return new Intl.DateTimeFormat(currentLocale(), { year: 'numeric', month: 'long', day: 'numeric' }).format(parseDate(date));
}

function sizeLabel(bytes: number): string {
  if (bytes < 1024) return t('settings.sizeBytes', { size: bytes });
  if (bytes < 1024 * 1024) return t('settings.sizeKb', { size: Math.round(bytes / 1024) });
  const megabytes = formatNumber(bytes / (1024 * 1024), { minimumFractionDigits: 1, maximumFractionDigits: 1, useGrouping: false });
  return t('settings.sizeMb', { size: megabytes });
}

/** One backup: its date, size and Restore, which opens the import preview (nothing is written before she confirms). */
function backupRow(view: SettingsRender, backup: AutoBackup): HTMLElement {
  const restore = h(
    'button',
    {
      type: 'button',
      class: 'btn btn-secondary btn-small',
      attrs: { 'aria-label': t('settings.restoreLabel', { date: dateLabel(backup.date) }) },
    },
    t('settings.restore'),
  );
  restore.addEventListener('click', async () => {
    restore.disabled = true;
    try {
      await openImportPreview(await AutoBackups.read(backup.name), backup.name);
      view.rerender();
    } catch (error) {
      showToast(t('settings.openBackupFailed', { error: errorText(error) }), 'error');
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
    body.replaceChildren(h('p', { class: 'backups-error' }, t('settings.backupFolderFailed', { error: errorText(error) })));
    return;
  }
  if (!view.isCurrent()) return;
  const choose = h('button', { type: 'button', class: 'btn btn-secondary btn-block' }, t('settings.chooseFolder'));
  choose.addEventListener('click', async () => {
    choose.disabled = true;
    try {
      if (!(await AutoBackups.chooseFolder())) return;
      // The new folder gets today's backup at once.
      await AutoBackups.run().catch(() => undefined);
      view.rerender();
    } catch (error) {
      showToast(t('settings.folderFailed', { error: errorText(error) }), 'error');
    } finally {
      choose.disabled = false;
    }
  });
  const failure = AutoBackups.lastFailure();
  const parts: HTMLElement[] = [
    h('p', { class: 'settings-text' }, t('settings.autoBackupText')),
    h('p', { class: 'backups-folder', attrs: { 'aria-label': t('settings.backupFolder') } }, status.folder),
    choose,
  ];
  if (failure) parts.push(h('p', { class: 'backups-error', attrs: { role: 'alert' } }, t('settings.autoBackupFailed', { error: failure })));
  parts.push(
    status.backups.length
      ? h(
          'ul',
          { class: 'backups-list', attrs: { 'aria-label': t('settings.autoBackupsLabel') } },
          status.backups.map((backup) => backupRow(view, backup)),
        )
      : hint(t('settings.noAutoBackups')),
  );
  body.replaceChildren(...parts);
}

/** The "Automatic Backups" card, in the desktop program only; it fills itself in from the host. */
export function autoBackupCards(view: SettingsRender): HTMLElement[] {
  if (!AutoBackups.available()) return [];
  const body = h('div', { class: 'backups-body' }, hint(t('settings.loading')));
  void fillCard(view, body);
  return [card(t('settings.autoBackupsTitle'), body)];
}
