import { t } from '../../core/i18n';
import { storedKeys } from '../../data/storage';
import { h, rich } from './dom';
import { openModal, type Modal } from './modal';

export const CENTRE_FINDER_URL = 'https://www.fertilitycare.org/';

/** The disclaimer on screen, replaced when it is shown again. */
let shown: Modal | undefined;

/**
 * The first-run disclaimer. Its only way out is "I Understand", which stores
 * "disclaimerDismissed", removes the disclaimer and then runs `onDismiss`.
 */
export function showDisclaimer(onDismiss: () => void = () => {}): HTMLElement {
  shown?.close('done');
  // No Escape, no backdrop: "I Understand" is the only way out, also by keyboard.
  const modal = openModal({
    id: 'disclaimer-modal',
    overlayClass: 'disclaimer-overlay',
    contentClass: 'disclaimer-content',
    labelledBy: 'disclaimer-title',
    initialFocus: '#dismiss-disclaimer',
    closeOnEscape: false,
    closeOnBackdrop: false,
  });
  shown = modal;
  modal.content.append(
    h('h2', { id: 'disclaimer-title' }, t('shell.disclaimerTitle')),
    h(
      'p',
      { class: 'disclaimer-text' },
      rich(t('shell.disclaimerText'), {
        link: (text) => h('a', { href: CENTRE_FINDER_URL, target: '_blank', rel: 'noopener noreferrer' }, text),
      }),
    ),
    h('p', { class: 'disclaimer-text' }, t('shell.disclaimerStorage')),
    h('p', { class: 'disclaimer-fineprint' }, t('shell.disclaimerFineprint')),
    h(
      'button',
      {
        type: 'button',
        id: 'dismiss-disclaimer',
        class: 'btn btn-primary btn-block',
        on: {
          click: () => {
            storedKeys.disclaimerDismissed.set(true);
            modal.close('done');
            if (shown === modal) shown = undefined;
            onDismiss();
          },
        },
      },
      t('shell.disclaimerAccept'),
    ),
  );
  return modal.overlay;
}

/**
 * Shows the disclaimer as soon as `canShow` allows: at once, or at the first
 * change of the fragment after which it does (a mail link's view keeps the
 * page until she leaves it).
 */
export function showDisclaimerWhen(canShow: () => boolean, onDismiss: () => void = () => {}): void {
  if (canShow()) {
    showDisclaimer(onDismiss);
    return;
  }
  const later = (): void => {
    if (!canShow()) return;
    window.removeEventListener('hashchange', later);
    showDisclaimer(onDismiss);
  };
  window.addEventListener('hashchange', later);
}
