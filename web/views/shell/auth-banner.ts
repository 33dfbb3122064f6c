/**
 * The signed-out reminder under the header: shown when the service ended a
 * sign-in this device expected, until the user dismisses it for the window.
 */
import { AuthClient, getRememberedAccount, isAuthExpected, isSignedOutByServer } from '../../account/auth';
import { t } from '../../core/i18n';
import { storedKeys } from '../../data/storage';
import { h, rich } from './dom';
import { appRouter } from './router';
import { onClickBackup } from './backup-action';

const BANNER_ID = 'auth-reminder-banner';

export function reminderWanted(): boolean {
  return isAuthExpected() && !AuthClient.state.loggedIn && isSignedOutByServer() && !storedKeys.authReminderDismissed.get();
}

function bannerText(): HTMLElement {
  const { email } = getRememberedAccount();
  return email
    ? h(
        'span',
        { class: 'auth-banner-text' },
        rich(t('shell.signedOutWithEmail', { email }), { strong: (text) => h('strong', null, text) }),
      )
    : h('span', { class: 'auth-banner-text' }, t('shell.signedOut'));
}

function buildBanner(): HTMLElement {
  const banner = h('div', { id: BANNER_ID, class: 'auth-banner', attrs: { role: 'status' } });
  const backup = h('button', { type: 'button', class: 'auth-banner-secondary', title: t('shell.backUpTitle') }, t('shell.backUp'));
  onClickBackup(backup);
  banner.append(
    bannerText(),
    backup,
    h('button', { type: 'button', class: 'auth-banner-action', on: { click: () => appRouter().navigate('/settings') } }, t('shell.signIn')),
    h(
      'button',
      {
        type: 'button',
        class: 'auth-banner-dismiss',
        attrs: { 'aria-label': t('shell.dismiss') },
        on: {
          click: () => {
            storedKeys.authReminderDismissed.set(true);
            banner.remove();
          },
        },
      },
      '×',
    ),
  );
  return banner;
}

/** Shows, keeps or removes the banner; it is never built twice. */
export function refreshAuthReminder(): void {
  const present = document.getElementById(BANNER_ID);
  if (!reminderWanted()) {
    present?.remove();
    return;
  }
  if (present) return;
  const banner = buildBanner();
  const header = document.querySelector('.header');
  if (header) header.after(banner);
  else document.getElementById('app')?.prepend(banner);
}
