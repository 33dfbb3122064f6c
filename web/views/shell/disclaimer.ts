import { storedKeys } from '../../data/storage';
import { h } from './dom';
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
    h('h2', { id: 'disclaimer-title' }, 'Welcome to Tessary'),
    h(
      'p',
      { class: 'disclaimer-text' },
      'This app is a personal charting tool and is not a substitute for instruction from a certified FertilityCare Practitioner. ',
      'The Creighton Model FertilityCare™ System should be learned through proper instruction. ',
      'To find an instructor in your area, visit ',
      h('a', { href: CENTRE_FINDER_URL, target: '_blank', rel: 'noopener noreferrer' }, 'fertilitycare.org'),
      '.',
    ),
    h(
      'p',
      { class: 'disclaimer-text' },
      'All data is stored locally on your device. If you sign in, your data is end-to-end encrypted before being backed up to our server for cross-device access — no one else can read it, not even us.',
    ),
    h(
      'p',
      { class: 'disclaimer-fineprint' },
      'This app is an independent project and is not affiliated with, endorsed by, or sponsored by FertilityCare Centers of America, Creighton University, or the Saint Paul VI Institute. ',
      'Creighton Model FertilityCare™ System is a trademark of FertilityCare Centers of America.',
    ),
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
      'I Understand',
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
