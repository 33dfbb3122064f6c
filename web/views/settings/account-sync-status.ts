/**
 * The Account card's sync block: why uploads are held (or that the service
 * can't be reached) with the actions that fit, what leaves the device, and
 * the refused count of the last merge. It redraws itself when the engine
 * reports a change, without rendering the whole view again.
 */
import '../../static/styles/account.css';
import { AuthClient, isOffline } from '../../account/auth';
import { onSyncChange, syncHold, syncService } from '../../account/sync';
import { ACTION_LABELS, refusedLine, syncNotice, type HoldAction } from './account-hold';
import { lastRefusedCount, mergeNow } from './account-start';
import { onClickBackup } from '../shell/backup-action';
import { openCompareDialog } from './compare-dialog';
import { t } from '../../core/i18n';
import { h } from '../shell/dom';
import type { SettingsRender } from './settings-card';
import { showToast } from '../shell/toast';

export const messageOf = (error: unknown, fallback: string): string => (error instanceof Error && error.message ? error.message : fallback);

let shown: { element: HTMLElement; view: SettingsRender } | undefined;
let subscribed = false;

function subscribe(): void {
  if (subscribed) return;
  subscribed = true;
  onSyncChange(() => {
    if (!shown?.element.isConnected) return;
    // Signed in or out meanwhile (a session ended, the service reachable again): the whole view changes.
    if (AuthClient.state.loggedIn !== shown.view.signedIn) shown.view.rerender();
    else fill(shown.element, shown.view);
  });
}

/** The block, kept up to date while it is on screen. */
export function syncStatusBlock(view: SettingsRender): HTMLElement {
  subscribe();
  const element = h('div', { id: 'account-sync-status', attrs: { 'aria-live': 'polite' } });
  shown = { element, view };
  fill(element, view);
  return element;
}

function fill(element: HTMLElement, view: SettingsRender): void {
  const notice = syncNotice(AuthClient.state.loggedIn ? syncHold() : undefined, isOffline());
  const refused = refusedLine(lastRefusedCount());
  const parts: HTMLElement[] = [];
  if (notice) {
    parts.push(
      h(
        'div',
        {
          class: ['account-notice', `account-notice-${notice.tone}`],
          attrs: { 'data-hold': isOffline() ? 'offline' : (syncHold() ?? '') },
        },
        h('strong', { class: 'account-notice-title' }, notice.title),
        ...notice.lines.map((line) => h('p', null, line)),
        notice.actions.length
          ? h('div', { class: 'account-notice-actions' }, ...notice.actions.map((action) => actionControl(action, view)))
          : null,
      ),
    );
  }
  if (refused) parts.push(h('p', { class: 'account-refused' }, refused));
  element.replaceChildren(...parts);
}

function button(action: HoldAction, primary: boolean): HTMLButtonElement {
  return h(
    'button',
    { type: 'button', class: ['btn', primary ? 'btn-primary' : 'btn-secondary', 'account-notice-btn'], attrs: { 'data-action': action } },
    t(ACTION_LABELS[action]),
  );
}

/** Runs an action from its button: disabled and spinning while it runs; a failure is told and gives the button back. */
async function running(control: HTMLButtonElement, work: () => Promise<void>, fallback: string): Promise<void> {
  control.disabled = true;
  control.classList.add('btn-loading');
  try {
    await work();
  } catch (error) {
    showToast(messageOf(error, fallback), 'error');
    control.disabled = false;
    control.classList.remove('btn-loading');
  }
}

function actionControl(action: HoldAction, view: SettingsRender): HTMLElement {
  const control = button(action, action === 'tryAgain' || action === 'resume' || action === 'compare');
  switch (action) {
    case 'tryAgain':
      control.addEventListener(
        'click',
        () =>
          void running(
            control,
            async () => {
              await mergeNow();
              view.rerender();
            },
            t('settings.mergeFailed'),
          ),
      );
      return control;
    case 'signInAgain':
      return unlockForm(view);
    case 'replace':
      control.addEventListener('click', () => {
        if (!window.confirm(t('settings.replaceQuestion'))) return;
        void running(
          control,
          async () => {
            await syncService.replaceAccountCopy();
            showToast(t('settings.replaced'), 'success');
            view.rerender();
          },
          t('settings.replaceFailed'),
        );
      });
      return control;
    case 'pause':
    case 'resume':
      control.addEventListener('click', () => {
        syncService.pauseSync(action === 'pause');
        view.rerender();
      });
      return control;
    case 'compare':
      control.addEventListener('click', () => void openCompareDialog(() => view.rerender()));
      return control;
    case 'exportBackup':
      return onClickBackup(control);
  }
}

/** Sign in again with the password, which makes the key that opens the backup. */
function unlockForm(view: SettingsRender): HTMLElement {
  const password = h('input', {
    type: 'password',
    placeholder: t('settings.password'),
    autocomplete: 'current-password',
    attrs: { 'aria-label': t('settings.password') },
  });
  const submit = button('signInAgain', true);
  const form = h('form', { class: 'account-unlock' }, password, submit);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const email = AuthClient.state.email;
    if (!password.value || !email) {
      showToast(t('settings.unlockPasswordMissing'), 'error');
      return;
    }
    void running(
      submit,
      async () => {
        await AuthClient.login(email.toLowerCase(), password.value);
        await mergeNow().catch(() => undefined); // the card tells what still holds
        view.rerender();
      },
      t('settings.unlockFailed'),
    );
  });
  submit.type = 'submit';
  return form;
}

/** What leaves this device, in plain words. */
export function privacyNote(): HTMLElement {
  return h('div', { class: 'account-privacy' }, h('p', null, t('settings.privacyLeaves')), h('p', null, t('settings.privacyShare')));
}
