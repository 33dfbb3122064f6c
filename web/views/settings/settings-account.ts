/**
 * The settings view's account cards: the Account card (signed in: name,
 * e-mail, last sync, verification, sign-out; signed out: the sign-in and
 * registration form) and, when signed in, the Provider Sharing card; the
 * account deletion dialog.
 */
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
const ERROR = '#d32f2f';
const WARN_BOX = { background: '#FFF3E0', padding: '10px 12px', fontSize: '0.8125rem', color: '#E65100' };
const small = { fontSize: '0.8125rem', color: 'var(--text-secondary)' };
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

function signedInCard(view: SettingsRender): HTMLElement {
  const state = AuthClient.state;
  const name = h('input', { type: 'text', value: state.firstName ?? '', placeholder: 'First name', attrs: { 'aria-label': 'First name' }, style: { fontSize: '0.875rem' } });
  let timer: ReturnType<typeof setTimeout> | undefined;
  name.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const value = name.value.trim();
      if (value) AuthClient.updateName(value).catch(() => showToast('Could not save name', 'error'));
    }, NAME_SAVE_DELAY_MS);
  });
  const last = syncService.getLastSyncTime();
  const lastShown = last && !Number.isNaN(new Date(last).getTime()) ? new Date(last).toLocaleString() : 'Never';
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
  let verify: HTMLElement | false = false;
  if (state.emailVerified !== true) {
    const resend = h('button', { type: 'button', style: { color: '#E65100', textDecoration: 'underline', whiteSpace: 'nowrap', background: 'none', border: 'none', padding: '0', cursor: 'pointer' } }, 'Resend');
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
    verify = h('div', { style: WARN_BOX }, 'Email not verified. Check your inbox for a verification link. ', resend);
  }
  return card('Account',
    name,
    h('p', { style: small }, state.email ?? ''),
    h('p', { style: small }, `Last synced: ${lastShown}`),
    verify,
    syncStatusBlock(view),
    h('div', { style: { display: 'flex', flexDirection: 'column', gap: '8px', marginTop: '12px' } }, signOut, deleteAccount),
    privacyNote(),
  );
}

/**
 * Signed in when last checked, but the service can't be reached now: the
 * card says so instead of offering the sign-in form. "Try again" checks anew.
 */
function offlineCard(view: SettingsRender): HTMLElement {
  const { email } = getRememberedAccount();
  const retry = h('button', { type: 'button', class: 'btn btn-secondary btn-block', style: { marginTop: '12px' } }, 'Try again');
  retry.addEventListener('click', () => view.rerender());
  return card('Account',
    email ? h('p', { style: small }, email) : null,
    syncStatusBlock(view),
    retry,
    privacyNote(),
  );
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
    h('p', { class: 'settings-text' },
      'This permanently deletes your account on our server and all backed-up observations, cycles, settings, and provider share links. ',
      h('strong', null, 'This cannot be undone.')),
    h('p', { class: 'settings-text' }, 'Your on-device data will also be cleared on this device. To keep a copy, export it first via Data Management.'),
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
  const backup = h('button', { type: 'button', style: { background: '#E65100', color: '#fff', fontWeight: '700', fontSize: '0.8125rem', padding: '7px 14px', border: 'none', marginTop: '10px', cursor: 'pointer' } }, 'Export a backup first');
  onClickBackup(backup);
  return h('div', { style: { ...WARN_BOX, lineHeight: '1.4' } },
    h('div', null, 'You’ve been signed out', email ? [' of ', h('strong', null, email)] : null, '. Sign back in to resume backing up and syncing your data.'),
    h('div', { style: { marginTop: '4px' } }, 'The service ends a sign-in when the password is changed (also from another device) or when the sign-in expires. Your chart stays on this device.'),
    backup);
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

function signedOutCard(view: SettingsRender): HTMLElement {
  const input = (type: string, placeholder: string, autocomplete: string, label: string) =>
    h('input', { type, placeholder, autocomplete: autocomplete as AutoFill, attrs: { 'aria-label': label } });
  const firstName = input('text', 'First name', 'given-name', 'First name');
  const email = input('email', 'Email', 'email', 'Email');
  email.value = getRememberedAccount().email ?? '';
  const password = input('password', 'Password (min 8 characters)', 'current-password', 'Password');
  const confirm = input('password', 'Confirm password', 'new-password', 'Confirm password');
  const passwordField = withPasswordToggle(password);
  const confirmField = withPasswordToggle(confirm);
  const message = h('p', { hidden: true, style: { fontSize: '0.8125rem', color: ERROR, margin: '0' } });
  const say = (text: string, colour = ERROR) => { message.textContent = text; message.style.color = colour; message.hidden = false; };
  const signIn = h('button', { type: 'button', class: 'btn btn-primary', style: { flex: '1' } }, 'Sign In');
  const create = h('button', { type: 'button', class: 'btn btn-secondary', style: { flex: '1' } }, 'Create Account');
  const forgot = h('button', { type: 'button', style: { color: 'var(--accent)', textDecoration: 'underline', fontSize: '0.8125rem', background: 'none', border: 'none', cursor: 'pointer' } }, 'Forgot password?');
  const form = h('div', { style: { display: 'flex', flexDirection: 'column', gap: '8px' } },
    email, passwordField, message, h('div', { style: { display: 'flex', gap: '8px' } }, signIn, create), h('div', { style: { textAlign: 'center', marginTop: '4px' } }, forgot));
  let createMode = false;
  const busy = (button: HTMLButtonElement, on: boolean) => { button.disabled = on; button.classList.toggle('btn-loading', on); };

  signIn.addEventListener('click', async () => {
    createMode = false;
    firstName.remove();
    confirmField.remove();
    password.autocomplete = 'current-password';
    message.hidden = true;
    busy(signIn, true);
    const address = email.value.trim();
    if (!address || !password.value) {
      say('Email and password are required');
      return busy(signIn, false);
    }
    try {
      await AuthClient.login(address.toLowerCase(), password.value);
    } catch (error) {
      say(messageOf(error, 'Login failed'));
      return busy(signIn, false);
    }
    await mergeAfterSignIn();
    afterAccountChange(view);
  });

  create.addEventListener('click', async () => {
    if (!createMode) {
      createMode = true;
      form.insertBefore(firstName, email);
      passwordField.after(confirmField);
      password.autocomplete = 'new-password';
      message.hidden = true;
      requestAnimationFrame(() => firstName.focus());
      return;
    }
    message.hidden = true;
    if (!firstName.value.trim()) return say('Enter your first name to create an account');
    if (confirm.value !== password.value) return say('Passwords do not match');
    busy(create, true);
    try {
      await AuthClient.register(firstName.value.trim(), email.value, password.value);
    } catch (error) {
      say(messageOf(error, 'Registration failed'));
      return busy(create, false);
    }
    afterAccountChange(view);
  });

  let sending = false;
  forgot.addEventListener('click', async () => {
    if (sending) return;
    const address = email.value;
    if (!address) return say('Enter your email address first');
    if (!(await confirmReset())) return;
    message.hidden = true;
    sending = true;
    forgot.textContent = 'Sending...';
    try {
      await AuthClient.forgotPassword(address);
      say('If an account exists with that email, a reset link has been sent.', 'var(--accent)');
    } catch {
      say('Could not send reset email. Try again later.');
    }
    forgot.textContent = 'Forgot password?';
    sending = false;
  });

  return card('Account',
    signedOutNotice(),
    h('p', { style: small }, 'Sign in to back up your data to the server and access it across devices. Your data always stays on your device too.'),
    form);
}

async function sharingCard(view: SettingsRender): Promise<HTMLElement | undefined> {
  const column = h('div', { style: { display: 'flex', flexDirection: 'column', gap: '8px' } });
  let status;
  try {
    status = await ShareService.getStatus();
  } catch {
    if (!view.isCurrent()) return undefined;
    column.append(h('p', { style: { fontSize: '0.8125rem', color: ERROR } }, 'Could not load sharing status.'));
    return card('Provider Sharing', column);
  }
  if (!view.isCurrent()) return undefined;
  if (status.active && status.url) {
    const full = ShareService.withKey(status.url);
    const field = h('input', { type: 'text', readOnly: true, value: full ?? status.url, style: { fontSize: '0.8125rem' } });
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
    const regenerate = h('button', { type: 'button', class: 'btn btn-secondary btn-block' }, 'Regenerate Link');
    regenerate.addEventListener('click', async () => {
      if (!window.confirm('Make a new share link? The current link stops working; give your provider the new one.')) return;
      regenerate.disabled = true;
      regenerate.classList.add('btn-loading');
      try {
        await ShareService.regenerate();
      } catch (error) {
        showToast(messageOf(error, 'Could not make a new share link'), 'error');
        regenerate.disabled = false;
        regenerate.classList.remove('btn-loading');
        return;
      }
      showToast('New share link made — the old one no longer works', 'success');
      view.rerender();
    });
    column.append(
      h('p', { style: small }, 'Your provider can view your charts at this link. They see your chart as last synced from any of your devices.'),
      status.expiresAt ? h('p', { style: { fontSize: '0.75rem' } }, `Link expires: ${new Date(status.expiresAt).toLocaleDateString()}`) : '',
      field,
      full ? '' : h('p', { class: 'field-hint', style: { color: '#b00020' } }, 'This device is missing the share key, so this link can’t be opened. Regenerate the link here to get a working one.'),
      copy, regenerate, revoke,
    );
  } else {
    const generate = h('button', { type: 'button', class: 'btn btn-primary btn-block' }, 'Generate Share Link');
    generate.addEventListener('click', async () => {
      generate.disabled = true;
      generate.classList.add('btn-loading');
      try {
        await ShareService.generate();
      } catch (error) {
        showToast(messageOf(error, 'Failed to generate share link'), 'error');
        generate.disabled = false;
        generate.classList.remove('btn-loading');
        return;
      }
      view.rerender();
    });
    column.append(h('p', { style: small }, 'Generate a link to share your charts with your FertilityCare Practitioner. They will see a read-only view of your synced data.'), generate);
  }
  return card('Provider Sharing', column);
}

/** The Account card, then the Provider Sharing card when signed in. */
export async function accountCards(view: SettingsRender): Promise<HTMLElement[]> {
  if (!AuthClient.state.loggedIn) return [isOffline() && isAuthExpected() ? offlineCard(view) : signedOutCard(view)];
  const sharing = await sharingCard(view);
  return sharing ? [signedInCard(view), sharing] : [signedInCard(view)];
}
