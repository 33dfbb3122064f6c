/**
 * The settings view's account cards: the Account card (signed in: name,
 * e-mail, last sync, verification, sign-out; signed out: the sign-in and
 * registration form) and, when signed in, the Provider Sharing card; the
 * account deletion dialog.
 */
import '../../static/styles/account.css';
import { AuthClient, getRememberedAccount, isAuthExpected, isOffline, isSignedOutByServer } from '../../account/auth';
import { ShareService } from '../../account/share';
import { mergeAfterSignIn, syncService } from '../../account/sync';
import { refreshAuthReminder } from '../shell/auth-banner';
import { currentLocale, t } from '../../core/i18n';
import { h, rich } from '../shell/dom';
import { eyeIcon } from '../shell/icons';
import { card, type SettingsRender } from './settings-card';
import { refreshAccountBadge } from '../shell/account-badge';
import { showToast } from '../shell/toast';
import { onClickBackup } from '../shell/backup-action';
import { clearDeviceData } from '../../data/transfer';
import { openModal, type Modal } from '../shell/modal';
import { privacyNote, syncStatusBlock } from './account-sync-status';
import { askChoice } from '../shell/choice-dialog';

const NAME_SAVE_DELAY_MS = 500;
const COPIED_MS = 2000;
const messageOf = (error: unknown, fallback: string): string => (error instanceof Error && error.message ? error.message : fallback);

function afterAccountChange(view: SettingsRender): void {
  refreshAuthReminder();
  refreshAccountBadge();
  view.rerender();
}

/** A password input with a show/hide button at its right edge; the focus stays in the input. */
export function withPasswordToggle(input: HTMLInputElement): HTMLElement {
  const toggle = h(
    'button',
    { type: 'button', class: 'password-toggle', attrs: { 'aria-label': t('settings.showPassword') } },
    eyeIcon(false),
  );
  toggle.addEventListener('click', () => {
    const show = input.type === 'password';
    input.type = show ? 'text' : 'password';
    toggle.replaceChildren(eyeIcon(show));
    toggle.setAttribute('aria-label', t(show ? 'settings.hidePassword' : 'settings.showPassword'));
    input.focus();
  });
  return h('div', { class: 'password-field' }, input, toggle);
}

/** The first-name field: a change is saved once typing pauses. */
function nameField(): HTMLInputElement {
  const name = h('input', {
    type: 'text',
    class: 'account-name',
    value: AuthClient.state.firstName ?? '',
    placeholder: t('settings.firstName'),
    attrs: { 'aria-label': t('settings.firstName') },
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  name.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const value = name.value.trim();
      if (value) AuthClient.updateName(value).catch(() => showToast(t('settings.nameSaveFailed'), 'error'));
    }, NAME_SAVE_DELAY_MS);
  });
  return name;
}

function lastSyncedLine(): HTMLElement {
  const last = syncService.getLastSyncTime();
  const text =
    last && !Number.isNaN(new Date(last).getTime())
      ? t('settings.lastSynced', { time: new Date(last).toLocaleString(currentLocale()) })
      : t('settings.lastSyncedNever');
  return h('p', { class: 'account-small' }, text);
}

/** The unverified address's notice with its "Resend" link; nothing once verified. */
function verifyNotice(): HTMLElement | false {
  if (AuthClient.state.emailVerified === true) return false;
  const resend = h('button', { type: 'button', class: 'account-resend' }, t('settings.resend'));
  let busy = false;
  resend.addEventListener('click', async () => {
    if (busy) return;
    busy = true;
    resend.textContent = t('settings.sendingDots');
    try {
      await AuthClient.resendVerification();
      resend.textContent = t('settings.resendSent');
    } catch {
      resend.textContent = t('settings.resendFailed');
      busy = false;
    }
  });
  return h('div', { class: 'account-warn' }, t('settings.emailNotVerified'), ' ', resend);
}

function signOutActions(view: SettingsRender): HTMLElement {
  const signOut = h('button', { type: 'button', class: 'btn btn-secondary btn-block' }, t('settings.signOut'));
  signOut.addEventListener('click', async () => {
    try {
      await AuthClient.logout();
    } catch {
      return; // could not reach the service: still signed in
    }
    afterAccountChange(view);
  });
  const deleteAccount = h('button', { type: 'button', class: 'btn btn-danger btn-block' }, t('settings.deleteAccount'));
  deleteAccount.addEventListener('click', () => openDeleteAccountDialog(view));
  return h('div', { class: 'account-actions' }, signOut, deleteAccount);
}

function signedInCard(view: SettingsRender): HTMLElement {
  return card(
    t('settings.accountTitle'),
    nameField(),
    h('p', { class: 'account-small' }, AuthClient.state.email ?? ''),
    lastSyncedLine(),
    verifyNotice(),
    syncStatusBlock(view),
    signOutActions(view),
    privacyNote(),
  );
}

/**
 * Signed in when last checked, but the service can't be reached now: the
 * card says so instead of offering the sign-in form. "Try again" checks anew.
 */
function offlineCard(view: SettingsRender): HTMLElement {
  const { email } = getRememberedAccount();
  const retry = h('button', { type: 'button', class: 'btn btn-secondary btn-block account-retry' }, t('settings.tryAgain'));
  retry.addEventListener('click', () => view.rerender());
  return card(
    t('settings.accountTitle'),
    email ? h('p', { class: 'account-small' }, email) : null,
    syncStatusBlock(view),
    retry,
    privacyNote(),
  );
}

/**
 * The account deletion dialog: the password confirms; on success the
 * account is gone on the service, this device's tables are emptied and it is
 * signed out. The password field has the focus.
 */
export function openDeleteAccountDialog(view: SettingsRender): Modal {
  const modal = openModal({
    label: t('settings.deleteAccount'),
    contentClass: 'delete-account-dialog',
    initialFocus: '#delete-account-password',
  });
  const password = h('input', { type: 'password', id: 'delete-account-password', autocomplete: 'current-password' });
  const error = h('p', { class: 'delete-account-error', attrs: { role: 'alert' } });
  const confirm = h('button', { type: 'button', class: 'btn btn-danger btn-block' }, t('settings.deleteConfirm'));
  const cancel = modal.closeButton({ class: 'btn btn-secondary btn-block', text: t('settings.cancel'), label: t('settings.cancel') });

  confirm.addEventListener('click', async () => {
    error.textContent = '';
    if (!password.value) {
      error.textContent = t('settings.passwordRequired');
      return;
    }
    confirm.disabled = true;
    confirm.textContent = t('settings.deleting');
    try {
      await AuthClient.deleteAccount(password.value);
      await clearDeviceData();
    } catch (failure) {
      error.textContent = (failure instanceof Error && failure.message) || t('settings.deleteFailed');
      confirm.disabled = false;
      confirm.textContent = t('settings.deleteConfirm');
      return;
    }
    modal.close('done');
    showToast(t('settings.accountDeleted'), 'success');
    refreshAccountBadge();
    view.rerender();
  });

  modal.content.append(
    h('h2', { class: 'delete-account-title' }, t('settings.deleteAccount')),
    h('p', { class: 'settings-text' }, rich(t('settings.deleteWarning'), { strong: (text) => h('strong', null, text) })),
    h('p', { class: 'settings-text' }, t('settings.deleteDeviceNote')),
    h('label', { class: 'delete-account-label', htmlFor: 'delete-account-password' }, t('settings.deletePasswordLabel')),
    withPasswordToggle(password),
    error,
    h('div', { class: 'delete-account-actions' }, confirm, cancel),
  );
  return modal;
}

function signedOutNotice(): HTMLElement | false {
  if (!(isAuthExpected() && isSignedOutByServer())) return false;
  const { email } = getRememberedAccount();
  const backup = h('button', { type: 'button', class: 'account-warn-btn' }, t('settings.exportBackupFirst'));
  onClickBackup(backup);
  return h(
    'div',
    { class: 'account-warn account-signed-out' },
    h(
      'div',
      null,
      email ? rich(t('settings.signedOutOf', { email }), { strong: (text) => h('strong', null, text) }) : t('settings.signedOut'),
    ),
    h('div', { class: 'account-signed-out-why' }, t('settings.signedOutWhy')),
    backup,
  );
}

/**
 * Before a reset link is sent: the backup sealed under the old password can't
 * be opened afterwards, so she is offered a backup file of this device first.
 */
function confirmReset(): Promise<boolean> {
  const exportButton = onClickBackup(h('button', { type: 'button', class: 'btn btn-primary btn-block' }, t('settings.exportDeviceBackup')));
  return askChoice({
    title: t('settings.resetTitle'),
    paragraphs: [t('settings.resetSealed'), t('settings.resetExportFirst')],
    extra: exportButton,
    choices: [{ value: true, label: t('settings.resetSend'), kind: 'secondary' }],
  }).then((answer) => answer === true);
}

/** The sign-in form's controls; first name and password confirmation join it in create mode. */
interface SignInForm {
  form: HTMLElement;
  firstName: HTMLInputElement;
  email: HTMLInputElement;
  password: HTMLInputElement;
  confirm: HTMLInputElement;
  passwordField: HTMLElement;
  confirmField: HTMLElement;
  message: HTMLParagraphElement;
  signIn: HTMLButtonElement;
  create: HTMLButtonElement;
  forgot: HTMLButtonElement;
  createMode: boolean;
}

function signInForm(): SignInForm {
  const input = (type: string, placeholder: string, autocomplete: string, label: string) =>
    h('input', { type, placeholder, autocomplete: autocomplete as AutoFill, attrs: { 'aria-label': label } });
  const firstName = input('text', t('settings.firstName'), 'given-name', t('settings.firstName'));
  const email = input('email', t('settings.email'), 'email', t('settings.email'));
  email.value = getRememberedAccount().email ?? '';
  const password = input('password', t('settings.passwordPlaceholder'), 'current-password', t('settings.password'));
  const confirm = input('password', t('settings.confirmPassword'), 'new-password', t('settings.confirmPassword'));
  const passwordField = withPasswordToggle(password);
  const message = h('p', { hidden: true, class: 'account-message' });
  // Sign In is the submit button until create mode makes it Create Account: Enter in a field presses it.
  const signIn = h('button', { type: 'submit', class: 'btn btn-primary' }, t('settings.signIn'));
  const create = h('button', { type: 'button', class: 'btn btn-secondary' }, t('settings.createAccount'));
  const forgot = h('button', { type: 'button', class: 'account-forgot' }, t('settings.forgotPassword'));
  const form = h(
    'form',
    { class: 'account-form', attrs: { novalidate: '' }, on: { submit: (ev: Event) => ev.preventDefault() } },
    email,
    passwordField,
    message,
    h('div', { class: 'account-form-buttons' }, signIn, create),
    h('div', { class: 'account-forgot-row' }, forgot),
  );
  return {
    form,
    firstName,
    email,
    password,
    confirm,
    passwordField,
    confirmField: withPasswordToggle(confirm),
    message,
    signIn,
    create,
    forgot,
    createMode: false,
  };
}

/** Shows a line under the fields: an error, or (ok) a confirmation. */
function say(f: SignInForm, text: string, ok = false): void {
  f.message.textContent = text;
  f.message.classList.toggle('account-message-ok', ok);
  f.message.hidden = false;
}

function busy(button: HTMLButtonElement, on: boolean): void {
  button.disabled = on;
  button.classList.toggle('btn-loading', on);
}

/** Create mode or not: which button Enter in a field presses. */
function setCreateMode(f: SignInForm, on: boolean): void {
  f.createMode = on;
  f.signIn.type = on ? 'button' : 'submit';
  f.create.type = on ? 'submit' : 'button';
}

async function signInWith(f: SignInForm, view: SettingsRender): Promise<void> {
  setCreateMode(f, false);
  f.firstName.remove();
  f.confirmField.remove();
  f.password.autocomplete = 'current-password';
  f.message.hidden = true;
  busy(f.signIn, true);
  const address = f.email.value.trim();
  if (!address || !f.password.value) {
    say(f, t('settings.emailPasswordRequired'));
    return busy(f.signIn, false);
  }
  try {
    await AuthClient.login(address.toLowerCase(), f.password.value);
  } catch (error) {
    say(f, messageOf(error, t('settings.loginFailed')));
    return busy(f.signIn, false);
  }
  await mergeAfterSignIn();
  afterAccountChange(view);
}

/** The first press opens create mode; the next registers. */
async function createWith(f: SignInForm, view: SettingsRender): Promise<void> {
  if (!f.createMode) {
    setCreateMode(f, true);
    f.form.insertBefore(f.firstName, f.email);
    f.passwordField.after(f.confirmField);
    f.password.autocomplete = 'new-password';
    f.message.hidden = true;
    requestAnimationFrame(() => f.firstName.focus());
    return;
  }
  f.message.hidden = true;
  if (!f.firstName.value.trim()) return say(f, t('settings.firstNameRequired'));
  if (f.confirm.value !== f.password.value) return say(f, t('settings.passwordsDiffer'));
  busy(f.create, true);
  try {
    await AuthClient.register(f.firstName.value.trim(), f.email.value, f.password.value);
  } catch (error) {
    say(f, messageOf(error, t('settings.registrationFailed')));
    return busy(f.create, false);
  }
  afterAccountChange(view);
}

function onForgotPassword(f: SignInForm): void {
  let sending = false;
  f.forgot.addEventListener('click', async () => {
    if (sending) return;
    const address = f.email.value;
    if (!address) return say(f, t('settings.emailFirst'));
    if (!(await confirmReset())) return;
    f.message.hidden = true;
    sending = true;
    f.forgot.textContent = t('settings.sendingDots');
    try {
      await AuthClient.forgotPassword(address);
      say(f, t('settings.resetSent'), true);
    } catch {
      say(f, t('settings.resetSendFailed'));
    }
    f.forgot.textContent = t('settings.forgotPassword');
    sending = false;
  });
}

function signedOutCard(view: SettingsRender): HTMLElement {
  const f = signInForm();
  f.signIn.addEventListener('click', () => signInWith(f, view));
  f.create.addEventListener('click', () => createWith(f, view));
  onForgotPassword(f);
  return card(t('settings.accountTitle'), signedOutNotice(), h('p', { class: 'account-small' }, t('settings.signInInvite')), f.form);
}

/**
 * A button that runs its work disabled and spinning; a failure is told and
 * gives the button back, success calls done.
 */
function workButton(
  kind: string,
  label: string,
  work: () => Promise<unknown>,
  failure: string,
  done: () => void,
  ask?: string,
): HTMLButtonElement {
  const button = h('button', { type: 'button', class: `btn ${kind} btn-block` }, label);
  button.addEventListener('click', async () => {
    if (ask && !window.confirm(ask)) return;
    busy(button, true);
    try {
      await work();
    } catch (error) {
      showToast(messageOf(error, failure), 'error');
      busy(button, false);
      return;
    }
    done();
  });
  return button;
}

function copyButton(field: HTMLInputElement): HTMLButtonElement {
  const copy = h('button', { type: 'button', class: 'btn btn-primary btn-block' }, t('settings.copyLink'));
  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(field.value);
    } catch {
      return;
    }
    copy.textContent = t('settings.copiedBang');
    setTimeout(() => (copy.textContent = t('settings.copyLink')), COPIED_MS);
  });
  return copy;
}

function revokeButton(view: SettingsRender): HTMLButtonElement {
  const revoke = h('button', { type: 'button', class: 'btn btn-danger btn-block' }, t('settings.revokeLink'));
  revoke.addEventListener('click', async () => {
    if (!window.confirm(t('settings.revokeQuestion'))) return;
    try {
      await ShareService.revoke();
    } catch {
      return;
    }
    view.rerender();
  });
  return revoke;
}

/** The live link: where it leads, its expiry, and copy, regenerate and revoke. */
function activeShare(view: SettingsRender, url: string, expiresAt: string | null | undefined): (Node | string)[] {
  const full = ShareService.withKey(url);
  const field = h('input', { type: 'text', class: 'account-share-link', readOnly: true, value: full ?? url });
  const regenerate = workButton(
    'btn-secondary',
    t('settings.regenerateLink'),
    () => ShareService.regenerate(),
    t('settings.regenerateFailed'),
    () => {
      showToast(t('settings.regenerated'), 'success');
      view.rerender();
    },
    t('settings.regenerateQuestion'),
  );
  return [
    h('p', { class: 'account-small' }, t('settings.shareIntro')),
    expiresAt
      ? h(
          'p',
          { class: 'account-share-expiry' },
          t('settings.linkExpires', { date: new Date(expiresAt).toLocaleDateString(currentLocale()) }),
        )
      : '',
    field,
    full ? '' : h('p', { class: 'field-hint account-share-unkeyed' }, t('settings.shareUnkeyed')),
    copyButton(field),
    regenerate,
    revokeButton(view),
  ];
}

async function sharingCard(view: SettingsRender): Promise<HTMLElement | undefined> {
  const column = h('div', { class: 'account-share' });
  let status;
  try {
    status = await ShareService.getStatus();
  } catch {
    if (!view.isCurrent()) return undefined;
    column.append(h('p', { class: 'account-error-line' }, t('settings.sharingStatusFailed')));
    return card(t('settings.sharingTitle'), column);
  }
  if (!view.isCurrent()) return undefined;
  if (status.active && status.url) {
    column.append(...activeShare(view, status.url, status.expiresAt));
  } else {
    const generate = workButton(
      'btn-primary',
      t('settings.generateLink'),
      () => ShareService.generate(),
      t('settings.generateFailed'),
      () => view.rerender(),
    );
    column.append(h('p', { class: 'account-small' }, t('settings.generateIntro')), generate);
  }
  return card(t('settings.sharingTitle'), column);
}

/** The Account card, then the Provider Sharing card when signed in. */
export async function accountCards(view: SettingsRender): Promise<HTMLElement[]> {
  if (!AuthClient.state.loggedIn) return [isOffline() && isAuthExpected() ? offlineCard(view) : signedOutCard(view)];
  const sharing = await sharingCard(view);
  return sharing ? [signedInCard(view), sharing] : [signedInCard(view)];
}
