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
import { h } from '../shell/dom';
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
  const toggle = h('button', { type: 'button', class: 'password-toggle', attrs: { 'aria-label': 'Show password' } }, eyeIcon(false));
  toggle.addEventListener('click', () => {
    const show = input.type === 'password';
    input.type = show ? 'text' : 'password';
    toggle.replaceChildren(eyeIcon(show));
    toggle.setAttribute('aria-label', show ? 'Hide password' : 'Show password');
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
    placeholder: 'First name',
    attrs: { 'aria-label': 'First name' },
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  name.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const value = name.value.trim();
      if (value) AuthClient.updateName(value).catch(() => showToast('Could not save name', 'error'));
    }, NAME_SAVE_DELAY_MS);
  });
  return name;
}

function lastSyncedLine(): HTMLElement {
  const last = syncService.getLastSyncTime();
  const lastShown = last && !Number.isNaN(new Date(last).getTime()) ? new Date(last).toLocaleString() : 'Never';
  return h('p', { class: 'account-small' }, `Last synced: ${lastShown}`);
}

/** The unverified address's notice with its "Resend" link; nothing once verified. */
function verifyNotice(): HTMLElement | false {
  if (AuthClient.state.emailVerified === true) return false;
  const resend = h('button', { type: 'button', class: 'account-resend' }, 'Resend');
  let busy = false;
  resend.addEventListener('click', async () => {
    if (busy) return;
    busy = true;
    resend.textContent = 'Sending...';
    try {
      await AuthClient.resendVerification();
      resend.textContent = 'Sent!';
    } catch {
      resend.textContent = 'Failed. Try again.';
      busy = false;
    }
  });
  return h('div', { class: 'account-warn' }, 'Email not verified. Check your inbox for a verification link. ', resend);
}

function signOutActions(view: SettingsRender): HTMLElement {
  const signOut = h('button', { type: 'button', class: 'btn btn-secondary btn-block' }, 'Sign Out');
  signOut.addEventListener('click', async () => {
    try {
      await AuthClient.logout();
    } catch {
      return; // could not reach the service: still signed in
    }
    afterAccountChange(view);
  });
  const deleteAccount = h('button', { type: 'button', class: 'btn btn-danger btn-block' }, 'Delete Account');
  deleteAccount.addEventListener('click', () => openDeleteAccountDialog(view));
  return h('div', { class: 'account-actions' }, signOut, deleteAccount);
}

function signedInCard(view: SettingsRender): HTMLElement {
  return card(
    'Account',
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
  const retry = h('button', { type: 'button', class: 'btn btn-secondary btn-block account-retry' }, 'Try again');
  retry.addEventListener('click', () => view.rerender());
  return card('Account', email ? h('p', { class: 'account-small' }, email) : null, syncStatusBlock(view), retry, privacyNote());
}

const DELETE_LABEL = 'Permanently delete my account';

/**
 * The account deletion dialog: the password confirms; on success the
 * account is gone on the service, this device's tables are emptied and it is
 * signed out. The password field has the focus.
 */
export function openDeleteAccountDialog(view: SettingsRender): Modal {
  const modal = openModal({ label: 'Delete Account', contentClass: 'delete-account-dialog', initialFocus: '#delete-account-password' });
  const password = h('input', { type: 'password', id: 'delete-account-password', autocomplete: 'current-password' });
  const error = h('p', { class: 'delete-account-error', attrs: { role: 'alert' } });
  const confirm = h('button', { type: 'button', class: 'btn btn-danger btn-block' }, DELETE_LABEL);
  const cancel = modal.closeButton({ class: 'btn btn-secondary btn-block', text: 'Cancel', label: 'Cancel' });

  confirm.addEventListener('click', async () => {
    error.textContent = '';
    if (!password.value) {
      error.textContent = 'Password is required';
      return;
    }
    confirm.disabled = true;
    confirm.textContent = 'Deleting…';
    try {
      await AuthClient.deleteAccount(password.value);
      await clearDeviceData();
    } catch (failure) {
      error.textContent = (failure instanceof Error && failure.message) || 'Account deletion failed';
      confirm.disabled = false;
      confirm.textContent = DELETE_LABEL;
      return;
    }
    modal.close('done');
    showToast('Account deleted', 'success');
    refreshAccountBadge();
    view.rerender();
  });

  modal.content.append(
    h('h2', { class: 'delete-account-title' }, 'Delete Account'),
    h(
      'p',
      { class: 'settings-text' },
      'This permanently deletes your account on our server and all backed-up observations, cycles, settings, and provider share links. ',
      h('strong', null, 'This cannot be undone.'),
    ),
    h(
      'p',
      { class: 'settings-text' },
      'Your on-device data will also be cleared on this device. To keep a copy, export it first via Data Management.',
    ),
    h('label', { class: 'delete-account-label', htmlFor: 'delete-account-password' }, 'Enter your password to confirm'),
    withPasswordToggle(password),
    error,
    h('div', { class: 'delete-account-actions' }, confirm, cancel),
  );
  return modal;
}

function signedOutNotice(): HTMLElement | false {
  if (!(isAuthExpected() && isSignedOutByServer())) return false;
  const { email } = getRememberedAccount();
  const backup = h('button', { type: 'button', class: 'account-warn-btn' }, 'Export a backup first');
  onClickBackup(backup);
  return h(
    'div',
    { class: 'account-warn account-signed-out' },
    h(
      'div',
      null,
      'You’ve been signed out',
      email ? [' of ', h('strong', null, email)] : null,
      '. Sign back in to resume backing up and syncing your data.',
    ),
    h(
      'div',
      { class: 'account-signed-out-why' },
      'The service ends a sign-in when the password is changed (also from another device) or when the sign-in expires. Your chart stays on this device.',
    ),
    backup,
  );
}

/**
 * Before a reset link is sent: the backup sealed under the old password can't
 * be opened afterwards, so she is offered a backup file of this device first.
 */
function confirmReset(): Promise<boolean> {
  const exportButton = onClickBackup(h('button', { type: 'button', class: 'btn btn-primary btn-block' }, 'Export a backup of this device'));
  return askChoice({
    title: 'Before you reset your password',
    paragraphs: [
      'Your online backup is sealed with a key made from your current password. After a reset, that backup can’t be opened any more: your chart is then only what your devices hold.',
      'Export a backup file of this device first, so you can restore it whatever happens.',
    ],
    extra: exportButton,
    choices: [{ value: true, label: 'Send the reset link', kind: 'secondary' }],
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
  const firstName = input('text', 'First name', 'given-name', 'First name');
  const email = input('email', 'Email', 'email', 'Email');
  email.value = getRememberedAccount().email ?? '';
  const password = input('password', 'Password (min 8 characters)', 'current-password', 'Password');
  const confirm = input('password', 'Confirm password', 'new-password', 'Confirm password');
  const passwordField = withPasswordToggle(password);
  const message = h('p', { hidden: true, class: 'account-message' });
  // Sign In is the submit button until create mode makes it Create Account: Enter in a field presses it.
  const signIn = h('button', { type: 'submit', class: 'btn btn-primary' }, 'Sign In');
  const create = h('button', { type: 'button', class: 'btn btn-secondary' }, 'Create Account');
  const forgot = h('button', { type: 'button', class: 'account-forgot' }, 'Forgot password?');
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
    say(f, 'Email and password are required');
    return busy(f.signIn, false);
  }
  try {
    await AuthClient.login(address.toLowerCase(), f.password.value);
  } catch (error) {
    say(f, messageOf(error, 'Login failed'));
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
  if (!f.firstName.value.trim()) return say(f, 'Enter your first name to create an account');
  if (f.confirm.value !== f.password.value) return say(f, 'Passwords do not match');
  busy(f.create, true);
  try {
    await AuthClient.register(f.firstName.value.trim(), f.email.value, f.password.value);
  } catch (error) {
    say(f, messageOf(error, 'Registration failed'));
    return busy(f.create, false);
  }
  afterAccountChange(view);
}

function onForgotPassword(f: SignInForm): void {
  let sending = false;
  f.forgot.addEventListener('click', async () => {
    if (sending) return;
    const address = f.email.value;
    if (!address) return say(f, 'Enter your email address first');
    if (!(await confirmReset())) return;
    f.message.hidden = true;
    sending = true;
    f.forgot.textContent = 'Sending...';
    try {
      await AuthClient.forgotPassword(address);
      say(f, 'If an account exists with that email, a reset link has been sent.', true);
    } catch {
      say(f, 'Could not send reset email. Try again later.');
    }
    f.forgot.textContent = 'Forgot password?';
    sending = false;
  });
}

function signedOutCard(view: SettingsRender): HTMLElement {
  const f = signInForm();
  f.signIn.addEventListener('click', () => signInWith(f, view));
  f.create.addEventListener('click', () => createWith(f, view));
  onForgotPassword(f);
  return card(
    'Account',
    signedOutNotice(),
    h(
      'p',
      { class: 'account-small' },
      'Sign in to back up your data to the server and access it across devices. Your data always stays on your device too.',
    ),
    f.form,
  );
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
  const copy = h('button', { type: 'button', class: 'btn btn-primary btn-block' }, 'Copy Link');
  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(field.value);
    } catch {
      return;
    }
    copy.textContent = 'Copied!';
    setTimeout(() => (copy.textContent = 'Copy Link'), COPIED_MS);
  });
  return copy;
}

function revokeButton(view: SettingsRender): HTMLButtonElement {
  const revoke = h('button', { type: 'button', class: 'btn btn-danger btn-block' }, 'Revoke Link');
  revoke.addEventListener('click', async () => {
    if (!window.confirm('Revoke this share link? Your provider will no longer be able to view your charts.')) return;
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
    'Regenerate Link',
    () => ShareService.regenerate(),
    'Could not make a new share link',
    () => {
      showToast('New share link made — the old one no longer works', 'success');
      view.rerender();
    },
    'Make a new share link? The current link stops working; give your provider the new one.',
  );
  return [
    h(
      'p',
      { class: 'account-small' },
      'Your provider can view your charts at this link. They see your chart as last synced from any of your devices.',
    ),
    expiresAt ? h('p', { class: 'account-share-expiry' }, `Link expires: ${new Date(expiresAt).toLocaleDateString()}`) : '',
    field,
    full
      ? ''
      : h(
          'p',
          { class: 'field-hint account-share-unkeyed' },
          'This device is missing the share key, so this link can’t be opened. Regenerate the link here to get a working one.',
        ),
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
    column.append(h('p', { class: 'account-error-line' }, 'Could not load sharing status.'));
    return card('Provider Sharing', column);
  }
  if (!view.isCurrent()) return undefined;
  if (status.active && status.url) {
    column.append(...activeShare(view, status.url, status.expiresAt));
  } else {
    const generate = workButton(
      'btn-primary',
      'Generate Share Link',
      () => ShareService.generate(),
      'Failed to generate share link',
      () => view.rerender(),
    );
    column.append(
      h(
        'p',
        { class: 'account-small' },
        'Generate a link to share your charts with your FertilityCare Practitioner. They will see a read-only view of your synced data.',
      ),
      generate,
    );
  }
  return card('Provider Sharing', column);
}

/** The Account card, then the Provider Sharing card when signed in. */
export async function accountCards(view: SettingsRender): Promise<HTMLElement[]> {
  if (!AuthClient.state.loggedIn) return [isOffline() && isAuthExpected() ? offlineCard(view) : signedOutCard(view)];
  const sharing = await sharingCard(view);
  return sharing ? [signedInCard(view), sharing] : [signedInCard(view)];
}
