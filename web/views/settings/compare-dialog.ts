/**
 * "Compare with Server": shows how this device and the account's copy
 * differ and offers a whole upload or a whole download. Closes only through
 * its own buttons.
 */
import '../../static/styles/account.css';
import { syncHold, syncService } from '../../account/sync';
import { failureText } from './account-hold';
import { currentLocale, t } from '../../core/i18n';
import { h } from '../shell/dom';
import { openModal, type Modal } from '../shell/modal';
import { compareSummary, summarizeDates, type CompareSummary } from './compare-summary';
import { showToast } from '../shell/toast';

/** Never empty; a held sync explains itself (e.g. a backup sealed with a previous password). */
function messageOf(error: unknown, fallback: string): string {
  return failureText(error instanceof Error ? error.message : undefined, syncHold(), fallback);
}

/** Opens the dialog; `onDone` runs after an upload or download succeeded. */
export function openCompareDialog(onDone: () => void): Modal {
  const modal = openModal({
    label: t('settings.compareWithServer'),
    closeOnEscape: false,
    closeOnBackdrop: false,
    contentClass: 'compare-dialog',
  });
  const status = h('p', { class: 'compare-status' }, t('settings.checking'));
  modal.content.append(h('h2', { class: 'account-dialog-title' }, t('settings.compareWithServer')), status);
  syncService.diffWithServer().then(
    (diff) => {
      status.remove();
      const summary = compareSummary(diff);
      modal.content.append(...summaryBlock(summary, diff.serverUpdatedAt), actions(modal, summary, onDone));
    },
    (error: unknown) => {
      status.textContent = messageOf(error, t('settings.compareFailed'));
      modal.content.append(modal.closeButton({ class: 'btn btn-secondary btn-block compare-close', text: t('settings.close') }));
    },
  );
  return modal;
}

function summaryBlock(summary: CompareSummary, serverUpdatedAt: string | undefined): HTMLElement[] {
  const blocks: HTMLElement[] = [];
  if (summary.kind === 'different') {
    blocks.push(h('p', { class: 'compare-lead' }, summary.text));
    for (const group of summary.groups) {
      blocks.push(
        h(
          'div',
          { class: 'compare-group' },
          h('div', { class: ['compare-group-count', `compare-group-${group.tone}`] }, group.label),
          h('div', { class: 'compare-group-dates' }, summarizeDates(group.dates)),
        ),
      );
    }
  } else {
    blocks.push(h('p', { class: ['compare-text', summary.kind === 'inSync' && 'compare-in-sync'] }, summary.text));
  }
  if (summary.refused) blocks.push(h('p', { class: 'compare-refused' }, summary.refused));
  if (serverUpdatedAt !== undefined) {
    const when = new Date(serverUpdatedAt);
    const shown = Number.isNaN(when.getTime()) ? serverUpdatedAt : when.toLocaleString(currentLocale());
    blocks.push(h('p', { class: 'compare-updated' }, t('settings.serverUpdated', { time: shown })));
  }
  return blocks;
}

function actions(modal: Modal, summary: CompareSummary, onDone: () => void): HTMLElement {
  const column = h('div', { class: 'compare-actions' });
  const run = (button: HTMLButtonElement, work: () => Promise<unknown>, notice: string) => async () => {
    button.disabled = true;
    button.classList.add('btn-loading');
    try {
      await work();
    } catch (error) {
      showToast(messageOf(error, t('settings.actionFailed')), 'error');
      button.disabled = false;
      button.classList.remove('btn-loading');
      return;
    }
    showToast(notice, 'success');
    modal.close('done');
    onDone();
  };
  if (summary.offerUpload) {
    const upload = h('button', { type: 'button', class: 'btn btn-primary btn-block' }, t('settings.uploadDevice'));
    // Her explicit choice: replaces the account's copy even before this device has merged with it.
    upload.addEventListener(
      'click',
      run(upload, () => syncService.replaceAccountCopy(), t('settings.uploaded')),
    );
    column.append(upload);
  }
  if (summary.offerDownload) {
    const download = h('button', { type: 'button', class: 'btn btn-secondary btn-block' }, t('settings.downloadServer'));
    const work = run(download, () => syncService.download(), t('settings.downloadedCopy'));
    download.addEventListener('click', () => {
      if (summary.downloadAsks && !window.confirm(t('settings.downloadQuestionCompare'))) return;
      void work();
    });
    column.append(download);
  }
  column.append(
    summary.kind === 'inSync'
      ? modal.closeButton({ class: 'btn btn-primary btn-block', text: t('settings.done'), label: t('settings.done') })
      : modal.closeButton({ class: 'btn btn-secondary btn-block', text: t('settings.close') }),
  );
  return column;
}
