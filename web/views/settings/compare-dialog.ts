/**
 * "Compare with Server": shows how this device and the account's copy
 * differ and offers a whole upload or a whole download. Closes only through
 * its own buttons.
 */
import { syncHold, syncService } from '../../account/sync';
import { failureText } from './account-hold';
import { h } from '../shell/dom';
import { openModal, type Modal } from '../shell/modal';
import { compareSummary, summarizeDates, type CompareSummary } from './compare-summary';
import { showToast } from '../shell/toast';

const DOWNLOAD_QUESTION = 'This replaces this device’s data with the server copy. Entries only on this device will be lost. Continue?';

/** Never empty; a held sync explains itself (e.g. a backup sealed with a previous password). */
function messageOf(error: unknown, fallback: string): string {
  return failureText(error instanceof Error ? error.message : undefined, syncHold(), fallback);
}

/** Opens the dialog; `onDone` runs after an upload or download succeeded. */
export function openCompareDialog(onDone: () => void): Modal {
  const modal = openModal({ label: 'Compare with Server', closeOnEscape: false, closeOnBackdrop: false, contentClass: 'compare-dialog' });
  modal.content.style.padding = '22px 20px calc(22px + env(safe-area-inset-bottom, 0px))';
  const status = h('p', { class: 'compare-status', style: { fontSize: '0.875rem', color: 'var(--text-secondary)' } }, 'Checking…');
  modal.content.append(
    h('h2', { style: { fontFamily: 'var(--font-display)', fontSize: '1.15rem', fontWeight: '700', margin: '0 0 12px' } }, 'Compare with Server'),
    status,
  );
  syncService.diffWithServer().then(
    (diff) => {
      status.remove();
      const summary = compareSummary(diff);
      modal.content.append(...summaryBlock(summary, diff.serverUpdatedAt), actions(modal, summary, onDone));
    },
    (error: unknown) => {
      status.textContent = messageOf(error, 'Could not compare with the server.');
      const close = modal.closeButton({ class: 'btn btn-secondary btn-block', text: 'Close' });
      close.style.marginTop = '16px';
      modal.content.append(close);
    },
  );
  return modal;
}

function summaryBlock(summary: CompareSummary, serverUpdatedAt: string | undefined): HTMLElement[] {
  const blocks: HTMLElement[] = [];
  if (summary.kind === 'different') {
    blocks.push(h('p', { style: { fontSize: '0.875rem', color: 'var(--text-secondary)' } }, summary.text));
    for (const group of summary.groups) {
      blocks.push(h('div', { class: 'compare-group' },
        h('div', { style: { fontSize: '0.875rem', fontWeight: '600', color: group.colour } }, `${group.dates.length} ${group.label}`),
        h('div', { style: { fontSize: '0.75rem', color: 'var(--text-secondary)' } }, summarizeDates(group.dates)),
      ));
    }
  } else {
    const colour = summary.kind === 'inSync' ? 'var(--text-primary)' : '';
    blocks.push(h('p', { class: 'compare-text', style: { fontSize: '0.9rem', lineHeight: '1.5', color: colour } }, summary.text));
  }
  if (summary.refused) blocks.push(h('p', { class: 'compare-refused', style: { fontSize: '0.8125rem', color: 'var(--danger)', marginTop: '8px' } }, summary.refused));
  if (serverUpdatedAt !== undefined) {
    const when = new Date(serverUpdatedAt);
    const shown = Number.isNaN(when.getTime()) ? serverUpdatedAt : when.toLocaleString();
    blocks.push(h('p', { style: { fontSize: '0.72rem', color: 'var(--text-muted)', marginTop: '10px' } }, `Server last updated ${shown}`));
  }
  return blocks;
}

function actions(modal: Modal, summary: CompareSummary, onDone: () => void): HTMLElement {
  const column = h('div', { style: { display: 'flex', flexDirection: 'column', gap: '8px', marginTop: '18px' } });
  const run = (button: HTMLButtonElement, work: () => Promise<unknown>, notice: string) => async () => {
    button.disabled = true;
    button.classList.add('btn-loading');
    try {
      await work();
    } catch (error) {
      showToast(messageOf(error, 'Action failed'), 'error');
      button.disabled = false;
      button.classList.remove('btn-loading');
      return;
    }
    showToast(notice, 'success');
    modal.close('done');
    onDone();
  };
  if (summary.offerUpload) {
    const upload = h('button', { type: 'button', class: 'btn btn-primary btn-block' }, 'Upload this device → server');
    // Her explicit choice: replaces the account's copy even before this device has merged with it.
    upload.addEventListener('click', run(upload, () => syncService.replaceAccountCopy(), 'Uploaded this device’s data to the server'));
    column.append(upload);
  }
  if (summary.offerDownload) {
    const download = h('button', { type: 'button', class: 'btn btn-secondary btn-block' }, 'Download server → this device');
    const work = run(download, () => syncService.download(), 'Downloaded the server copy to this device');
    download.addEventListener('click', () => {
      if (summary.downloadAsks && !window.confirm(DOWNLOAD_QUESTION)) return;
      void work();
    });
    column.append(download);
  }
  column.append(summary.kind === 'inSync'
    ? modal.closeButton({ class: 'btn btn-primary btn-block', text: 'Done', label: 'Done' })
    : modal.closeButton({ class: 'btn btn-secondary btn-block', text: 'Close' }));
  return column;
}
