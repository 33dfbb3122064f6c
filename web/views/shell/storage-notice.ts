import '../../static/styles/notice.css';
import { t } from '../../core/i18n';
import { h } from './dom';
import { openModal, type Modal } from './modal';

let unavailable: Modal | undefined;

/**
 * The database could not be reopened after its connection was lost: only a
 * reload of the page gets a new one. Shown once, however many calls fail.
 */
export function showDatabaseUnavailable(): void {
  if (unavailable?.isOpen()) return;
  const modal = openModal({
    role: 'alertdialog',
    labelledBy: 'database-unavailable-title',
    id: 'database-unavailable',
    closeOnEscape: false,
    closeOnBackdrop: false,
    initialFocus: '.database-unavailable-reload',
  });
  modal.content.append(
    h('h2', { attrs: { id: 'database-unavailable-title' } }, t('shell.connectionLostTitle')),
    h('p', null, t('shell.connectionLostText')),
    h(
      'div',
      { class: 'storage-notice-actions' },
      h(
        'button',
        {
          type: 'button',
          class: 'btn btn-primary database-unavailable-reload',
          on: { click: () => location.reload() },
        },
        t('shell.reload'),
      ),
      modal.closeButton({ class: 'btn btn-secondary', text: t('shell.notNow'), label: t('shell.notNow') }),
    ),
  );
  unavailable = modal;
}

/**
 * The cycle evaluation kept failing: the cycles and stamps on screen may be
 * out of date. Stays under the header until a retry succeeds.
 */
export function showRepairNotice(behind: boolean, retry: () => Promise<boolean>): void {
  document.getElementById('repair-notice')?.remove();
  const button = h('button', { type: 'button', class: 'btn btn-secondary' }, t('shell.tryAgain'));
  const notice = h(
    'div',
    { class: 'storage-notice', attrs: { id: 'repair-notice', role: 'alert' } },
    h('p', null, t(behind ? 'shell.repairBehind' : 'shell.repairFailed')),
    button,
  );
  button.addEventListener('click', () => {
    button.disabled = true;
    button.classList.add('btn-loading');
    void retry().then((repaired) => {
      if (repaired) notice.remove();
      button.disabled = false;
      button.classList.remove('btn-loading');
    });
  });
  const header = document.querySelector('.header');
  if (header) header.after(notice);
  else document.body.prepend(notice);
}
