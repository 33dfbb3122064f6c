/**
 * The two views the service's e-mails lead to: setting a new password
 * ("/reset-password/:token") and confirming the e-mail address
 * ("/verify-email/:token"). The token is the route's parameter as written.
 */
import '../../static/styles/account.css';
import { AuthClient } from '../../account/auth';
import { t } from '../../core/i18n';
import { clear, h } from '../shell/dom';
import { mergeAndRefresh } from './account-start';
import { appRouter } from '../shell/router';

/** Wait before the views move on to the settings after success. */
export const REDIRECT_DELAY_MS = 1500;
const MIN_PASSWORD_LENGTH = 8;

function column(title: string, ...body: HTMLElement[]): HTMLElement {
  return h('div', { class: 'account-link-view' }, h('div', { class: 'card' }, h('div', { class: 'section-label' }, title), ...body));
}

/** A hidden line for an error, or (ok) for a confirmation. */
const messageLine = (ok = false): HTMLParagraphElement => h('p', { hidden: true, class: ['account-message', ok && 'account-message-ok'] });

function show(line: HTMLElement, text: string): void {
  line.textContent = text;
  line.hidden = false;
}

export function renderResetPassword(container: HTMLElement, token: string): void {
  clear(container);
  const password = h('input', { type: 'password', placeholder: t('settings.newPasswordPlaceholder'), autocomplete: 'new-password' });
  const confirm = h('input', { type: 'password', placeholder: t('settings.confirmNewPassword'), autocomplete: 'new-password' });
  const error = messageLine();
  const success = messageLine(true);
  // The form's submit button: Enter in a field presses it, not while it is disabled.
  const button = h('button', { type: 'submit', class: 'btn btn-primary btn-block' }, t('settings.resetPassword'));
  button.addEventListener('click', async () => {
    error.hidden = true;
    success.hidden = true;
    if (password.value.length < MIN_PASSWORD_LENGTH) return show(error, t('settings.passwordTooShort'));
    if (password.value !== confirm.value) return show(error, t('settings.passwordsDiffer'));
    button.disabled = true;
    button.textContent = t('settings.resetting');
    try {
      await AuthClient.resetPassword(token, password.value);
      // Signed in with the new password: a merge finds out whether the account's copy still opens.
      void mergeAndRefresh();
      show(success, t('settings.resetDone'));
      setTimeout(() => appRouter().navigate('/settings'), REDIRECT_DELAY_MS);
    } catch (failure) {
      show(error, failure instanceof Error ? failure.message : String(failure));
      button.disabled = false;
      button.textContent = t('settings.resetPassword');
    }
  });
  const form = h(
    'form',
    { class: 'account-form', attrs: { novalidate: '' }, on: { submit: (ev: Event) => ev.preventDefault() } },
    password,
    confirm,
    error,
    success,
    button,
  );
  container.append(column(t('settings.setNewPassword'), form));
}

export function renderVerifyEmail(container: HTMLElement, token: string): void {
  clear(container);
  const status = h('p', { class: 'account-link-status' }, t('settings.verifying'));
  container.append(column(t('settings.emailVerificationTitle'), status));
  AuthClient.verifyEmail(token).then(
    () => {
      status.classList.add('account-link-ok');
      status.textContent = t('settings.verified');
      setTimeout(() => appRouter().navigate('/settings'), REDIRECT_DELAY_MS);
    },
    (failure: unknown) => {
      status.classList.add('account-link-failed');
      status.textContent = failure instanceof Error ? failure.message : String(failure);
    },
  );
}
