import { AuthClient } from '../../account/auth';
import { t } from '../../core/i18n';
import { h, rich } from '../shell/dom';
import { openModal } from '../shell/modal';
import { card } from './settings-card';
import { feedbackForm } from './settings-feedback-form';
import { MAKER } from './settings-links';
import { showToast } from '../shell/toast';

/** How long "Copy" reads "Copied". */
const COPIED_MS = 1500;

/**
 * Puts the address on the clipboard; the button reads "Copied" for a moment.
 * A clipboard that refuses (or is missing) gets a message with the address
 * to copy by hand.
 */
export async function copyAddress(button: HTMLButtonElement, address: string): Promise<void> {
  try {
    if (!navigator.clipboard) throw new Error('No clipboard');
    await navigator.clipboard.writeText(address);
  } catch {
    showToast(t('settings.copyFailed', { address }), 'error');
    return;
  }
  const label = button.textContent;
  button.textContent = t('settings.copied');
  setTimeout(() => {
    button.textContent = label;
  }, COPIED_MS);
  showToast(t('settings.emailCopied'), 'success');
}

function emailLine(address: string): HTMLElement {
  const copy = h(
    'button',
    { type: 'button', id: 'feedback-copy-btn', class: 'settings-pill', attrs: { 'aria-label': t('settings.copyEmailLabel') } },
    t('settings.copy'),
  );
  copy.addEventListener('click', () => void copyAddress(copy, address));
  return h(
    'p',
    { class: 'settings-feedback-email' },
    rich(t('settings.emailLine', { address }), { link: (text) => h('a', { href: `mailto:${address}` }, text) }),
    ' ',
    copy,
  );
}

/** The signed-in account's first name and e-mail fill the dialog's fields. */
function signedInAccount(): { firstName?: string; email?: string } {
  const { loggedIn, firstName, email } = AuthClient.state;
  return loggedIn ? { firstName, email } : {};
}

/** The feedback dialog; the message area has the focus. */
export function openFeedbackDialog(): void {
  const account = signedInAccount();
  const modal = openModal({ label: t('settings.feedbackSend'), contentClass: 'feedback-dialog', initialFocus: '#feedback-message' });
  modal.content.append(feedbackForm({ name: account.firstName, email: account.email, close: () => modal.close('button') }));
}

/** The feedback card: the invitation, "Send Feedback" and, when the maker's address is known, the e-mail line. */
export function feedbackCard(): HTMLElement {
  const send = h(
    'button',
    { type: 'button', id: 'feedback-open-btn', class: 'btn btn-primary btn-block', on: { click: () => openFeedbackDialog() } },
    t('settings.feedbackSend'),
  );
  return card(
    t('settings.feedbackTitle'),
    h('p', { class: 'settings-text' }, t('settings.feedbackInvite')),
    send,
    MAKER.email ? emailLine(MAKER.email) : null,
  );
}
