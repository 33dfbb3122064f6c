import { AuthClient } from '../../account/auth';
import { t } from '../../core/i18n';
import { clear, h } from './dom';

/** Shows the signed-in badge (dot and e-mail) while the account client is signed in; hides and empties it otherwise. */
export function refreshAccountBadge(): void {
  const badge = document.querySelector<HTMLButtonElement>('.header-account');
  if (!badge) return;
  const { loggedIn, email } = AuthClient.state;
  clear(badge);
  if (!loggedIn || !email) {
    badge.hidden = true;
    badge.removeAttribute('title');
    badge.removeAttribute('aria-label');
    return;
  }
  badge.hidden = false;
  badge.title = t('shell.accountBadgeTitle', { email });
  badge.setAttribute('aria-label', t('shell.accountBadgeLabel', { email }));
  badge.append(h('span', { class: 'header-account-dot' }), h('span', { class: 'header-account-email' }, email));
}
