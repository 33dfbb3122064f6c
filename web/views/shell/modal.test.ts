// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { openModal, type CloseReason, type ModalOptions } from './modal';

const frame = (): Promise<void> => new Promise((r) => requestAnimationFrame(() => r()));
const key = (target: EventTarget, k: string, shiftKey = false): KeyboardEvent => {
  const ev = new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true });
  target.dispatchEvent(ev);
  return ev;
};
const press = (target: Element): void => {
  target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  target.dispatchEvent(new MouseEvent('click', { bubbles: true }));
};

/** A page with an opener button, and a modal of three fields and a close button. */
function setUp(options: ModalOptions) {
  const opener = document.createElement('button');
  opener.textContent = 'open';
  document.body.append(opener);
  opener.focus();
  const onClose = vi.fn<(reason: CloseReason) => void>();
  const modal = openModal({ ...options, onClose });
  const [first, named, last] = ['a', 'b', 'c'].map((name) => {
    const input = document.createElement('input');
    input.name = name;
    return input;
  }) as [HTMLInputElement, HTMLInputElement, HTMLInputElement];
  const text = document.createElement('p');
  text.textContent = 'plain text';
  modal.content.append(first, text, named, modal.closeButton(), last);
  return { opener, modal, onClose, first, named, last, text };
}

afterEach(() => document.body.replaceChildren());

describe('openModal', () => {
  test.each<[string, ModalOptions, Record<string, string | null>]>([
    [
      'a text label',
      { label: 'New Observation' },
      { role: 'dialog', 'aria-modal': 'true', 'aria-label': 'New Observation', 'aria-labelledby': null },
    ],
    [
      'a heading label, alert role',
      { labelledBy: 'title', role: 'alertdialog' },
      { role: 'alertdialog', 'aria-modal': 'true', 'aria-label': null, 'aria-labelledby': 'title' },
    ],
  ])('overlay with %s', (_name, options, attributes) => {
    const { modal } = setUp({ ...options, id: 'm', overlayClass: 'extra', contentClass: 'inner' });
    for (const [name, value] of Object.entries(attributes)) expect([name, modal.overlay.getAttribute(name)]).toEqual([name, value]);
    expect(modal.overlay.id).toBe('m');
    expect(modal.overlay.className).toBe('modal-overlay extra');
    expect(modal.overlay.parentElement).toBe(document.body);
    expect(modal.content.className).toBe('modal-content inner');
    modal.setLabel('Edit Observation');
    expect(modal.overlay.getAttribute('aria-label')).toBe('Edit Observation');
  });

  test.each([
    ['the first field', undefined, 'a'],
    ['a named field', 'input[name="b"]', 'b'],
  ])('focuses %s on open', async (_name, initialFocus, expected) => {
    setUp(initialFocus ? { initialFocus } : {});
    await frame();
    expect((document.activeElement as HTMLInputElement).name).toBe(expected);
  });

  // How the user tries to close, with which options, and whether it closes.
  const escape = (m: ReturnType<typeof setUp>): void => {
    m.named.focus();
    key(m.named, 'Escape');
  };
  const backdrop = (m: ReturnType<typeof setUp>): void => press(m.modal.overlay);
  const button = (m: ReturnType<typeof setUp>): void => (m.modal.content.querySelector('.modal-close') as HTMLButtonElement).click();
  const dragOut = (m: ReturnType<typeof setUp>): void => {
    m.text.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    m.modal.overlay.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  };
  test.each<[string, (m: ReturnType<typeof setUp>) => void, string, ModalOptions, CloseReason | undefined]>([
    ['Escape', escape, 'by default', {}, 'escape'],
    ['Escape', escape, 'without Escape', { closeOnEscape: false }, undefined],
    ['Escape', escape, 'while it refuses', { canClose: () => false }, undefined],
    ['the backdrop', backdrop, 'by default', {}, 'backdrop'],
    ['the backdrop', backdrop, 'without backdrop', { closeOnBackdrop: false }, undefined],
    ['a press inside dragged out to the backdrop', dragOut, 'by default', {}, undefined],
    ['a press on plain text', (m) => press(m.text), 'by default', {}, undefined],
    ['the close button', button, 'by default', {}, 'button'],
    ['the close button', button, 'while it refuses buttons', { canClose: (reason) => reason !== 'button' }, undefined],
    ['close("done")', (m) => m.modal.close('done'), 'while it refuses', { canClose: () => false }, 'done'],
  ])('%s, %s', async (_name, act, _options, options, reason) => {
    const m = setUp(options);
    await frame();
    act(m);
    expect(m.modal.isOpen()).toBe(reason === undefined);
    expect(m.onClose.mock.calls).toEqual(reason === undefined ? [] : [[reason]]);
    if (reason === undefined) {
      expect(m.modal.overlay.isConnected).toBe(true);
    } else {
      expect(m.modal.overlay.isConnected).toBe(false);
      expect(document.activeElement).toBe(m.opener);
      // Closing twice runs the callback once.
      m.modal.close('done');
      expect(m.onClose).toHaveBeenCalledTimes(1);
    }
  });

  test('Escape never reaches what is behind, even when it does not close', async () => {
    const behind = vi.fn();
    document.addEventListener('keydown', behind);
    const m = setUp({ closeOnEscape: false });
    await frame();
    key(m.first, 'Escape');
    expect(behind).not.toHaveBeenCalled();
    expect(m.modal.isOpen()).toBe(true);
    document.removeEventListener('keydown', behind);
  });

  test.each<[string, 'first' | 'last' | 'named' | 'text', boolean, 'first' | 'last' | 'named' | undefined]>([
    ['Tab on the last field', 'last', false, 'first'],
    ['Shift+Tab on the first field', 'first', true, 'last'],
    ['Tab from plain text', 'text', false, 'first'],
    ['Shift+Tab from plain text', 'text', true, 'last'],
    ['Tab in the middle is left to the browser', 'named', false, undefined],
  ])('%s', async (_name, from, shiftKey, to) => {
    const m = setUp({});
    await frame();
    if (from === 'text') m.modal.content.focus();
    else m[from].focus();
    const ev = key(document.activeElement!, 'Tab', shiftKey);
    expect(ev.defaultPrevented).toBe(to !== undefined);
    if (to) expect(document.activeElement).toBe(m[to]);
  });

  test('focus that leaves the modal comes back, and only the topmost modal reacts', async () => {
    const lower = setUp({});
    await frame();
    lower.opener.focus();
    expect(lower.modal.content.contains(document.activeElement)).toBe(true);

    const upper = setUp({});
    await frame();
    key(upper.first, 'Escape');
    expect([lower.modal.isOpen(), upper.modal.isOpen()]).toEqual([true, false]);
    // The upper one opened from inside the lower one, where the focus returns.
    expect(document.activeElement).toBe(lower.first);
  });
});
