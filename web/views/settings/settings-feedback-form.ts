import { FeedbackClient } from '../../account/feedback';
import { t } from '../../core/i18n';
import { h } from '../shell/dom';
import { showToast } from '../shell/toast';

export interface FeedbackFormOptions {
  /** The signed-in account's first name and e-mail, to fill the fields. */
  name?: string;
  email?: string;
  /** Closes the dialog (close button, "Cancel", after sending). */
  close(): void;
}

function field(label: string, control: HTMLElement): HTMLElement {
  return h('label', { class: 'feedback-field' }, h('span', { class: 'feedback-label' }, label), control);
}

/**
 * The feedback dialog's contents: heading with close button, the fields,
 * the error line, "Send" and "Cancel". The modal around it (role, label,
 * closing by Escape and backdrop, focus) is the modal helper's.
 */
export function feedbackForm(options: FeedbackFormOptions): HTMLElement {
  const name = h('input', {
    type: 'text',
    id: 'feedback-name',
    value: options.name ?? '',
    maxLength: 200,
    attrs: { autocomplete: 'name' },
  });
  const email = h('input', {
    type: 'email',
    id: 'feedback-email-input',
    value: options.email ?? '',
    maxLength: 320,
    attrs: { autocomplete: 'email' },
  });
  const message = h('textarea', {
    id: 'feedback-message',
    rows: 6,
    maxLength: 8000,
    placeholder: t('settings.feedbackPlaceholder'),
  });
  const error = h('p', { id: 'feedback-error', class: 'feedback-error', attrs: { role: 'alert' } });
  const send = h('button', { type: 'button', id: 'feedback-send', class: 'btn btn-primary btn-block' }, t('settings.send'));
  const cancel = h(
    'button',
    { type: 'button', id: 'feedback-cancel', class: 'btn btn-secondary btn-block', on: { click: () => options.close() } },
    t('settings.cancel'),
  );

  send.addEventListener('click', () => void sendFeedback({ name, email, message, error, send }, options.close));

  return h(
    'div',
    { class: 'feedback-form' },
    feedbackHeader(options.close),
    h('p', { class: 'settings-text' }, t('settings.feedbackLead')),
    field(t('settings.feedbackName'), name),
    field(t('settings.feedbackEmail'), email),
    field(t('settings.feedbackMessage'), message),
    error,
    h('div', { class: 'feedback-actions' }, send, cancel),
  );
}

interface FeedbackFields {
  name: HTMLInputElement;
  email: HTMLInputElement;
  message: HTMLTextAreaElement;
  error: HTMLElement;
  send: HTMLButtonElement;
}

/** Sends the message; closes with a toast once the service took it, else shows why. */
async function sendFeedback({ name, email, message, error, send }: FeedbackFields, close: () => void): Promise<void> {
  error.textContent = '';
  const text = message.value.trim();
  if (!text) {
    error.textContent = t('settings.feedbackEmpty');
    message.focus();
    return;
  }
  send.disabled = true;
  send.textContent = t('settings.sendingEllipsis');
  try {
    await FeedbackClient.send({ message: text, name: name.value.trim(), email: email.value.trim() });
  } catch (failure) {
    error.textContent = (failure instanceof Error && failure.message) || t('settings.feedbackFailed');
    send.disabled = false;
    send.textContent = t('settings.send');
    return;
  }
  close();
  showToast(t('settings.feedbackSent'), 'success');
}

function feedbackHeader(close: () => void): HTMLElement {
  return h(
    'div',
    { class: 'feedback-header' },
    h('h2', { class: 'feedback-title' }, t('settings.feedbackSend')),
    h(
      'button',
      {
        type: 'button',
        id: 'feedback-close',
        class: 'obs-form-close',
        attrs: { 'aria-label': t('settings.close') },
        on: { click: () => close() },
      },
      '×',
    ),
  );
}
