/**
 * A question with more answers than the platform's confirmation prompt has:
 * a heading, plain paragraphs and one button per choice. Resolves with the
 * chosen value, or undefined when closed without a choice (Escape, the
 * backdrop, the cancel button).
 */
import '../../static/styles/account.css';
import { t } from '../../core/i18n';
import { h } from './dom';
import { openModal } from './modal';

export interface Choice<T> {
  value: T;
  label: string;
  kind: 'primary' | 'secondary' | 'danger';
}

export interface ChoiceQuestion<T> {
  title: string;
  paragraphs: string[];
  choices: Choice<T>[];
  /** Shown between the text and the choices (e.g. a button that acts without closing). */
  extra?: HTMLElement;
  cancelLabel?: string;
}

export function askChoice<T>(question: ChoiceQuestion<T>): Promise<T | undefined> {
  return new Promise((resolve) => {
    let chosen: T | undefined;
    const modal = openModal({
      label: question.title,
      role: 'alertdialog',
      contentClass: 'account-dialog',
      onClose: () => resolve(chosen),
    });
    const buttons = question.choices.map(({ value, label, kind }) =>
      h(
        'button',
        {
          type: 'button',
          class: `btn btn-${kind} btn-block`,
          on: {
            click: () => {
              chosen = value;
              modal.close('done');
            },
          },
        },
        label,
      ),
    );
    modal.content.append(
      h('h2', { class: 'account-dialog-title' }, question.title),
      ...question.paragraphs.map((text) => h('p', { class: 'account-dialog-text' }, text)),
      question.extra ?? '',
      h(
        'div',
        { class: 'account-dialog-actions' },
        ...buttons,
        modal.closeButton({
          class: 'btn btn-secondary btn-block',
          text: question.cancelLabel ?? t('common.cancel'),
          label: question.cancelLabel ?? t('common.cancel'),
        }),
      ),
    );
  });
}
