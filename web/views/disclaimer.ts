import { storedKeys } from '../data/storage';
import { h } from './dom';

export const CENTRE_FINDER_URL = 'https://www.fertilitycare.org/';

/**
 * The first-run disclaimer. Its only way out is "I Understand", which stores
 * "disclaimerDismissed", removes the disclaimer and then runs `onDismiss`.
 */
export function showDisclaimer(onDismiss: () => void = () => {}): HTMLElement {
  document.getElementById('disclaimer-modal')?.remove();

  const dismiss = h('button', { type: 'button', id: 'dismiss-disclaimer', class: 'btn btn-primary btn-block' }, 'I Understand');
  const overlay = h(
    'div',
    { id: 'disclaimer-modal', class: 'modal-overlay disclaimer-overlay' },
    h(
      'div',
      { class: 'modal-content disclaimer-content', attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'disclaimer-title' } },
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
      dismiss,
    ),
  );

  // Escape must not close it, even if another overlay handles Escape globally.
  const swallowEscape = (ev: KeyboardEvent): void => {
    if (ev.key === 'Escape') ev.stopImmediatePropagation();
  };
  window.addEventListener('keydown', swallowEscape, true);
  // Keyboard focus must not reach the layout behind it (the add button would open the entry sheet).
  const app = document.getElementById('app');
  const appWasInert = app?.inert ?? false;
  if (app) app.inert = true;

  dismiss.addEventListener('click', () => {
    storedKeys.disclaimerDismissed.set(true);
    window.removeEventListener('keydown', swallowEscape, true);
    if (app) app.inert = appWasInert;
    overlay.remove();
    onDismiss();
  });

  document.body.appendChild(overlay);
  dismiss.focus();
  return overlay;
}
