import { t } from '../../core/i18n';
import { h } from './dom';

/** How a modal was closed: a key, the backdrop, a button of its own, or its work being done. */
export type CloseReason = 'escape' | 'backdrop' | 'button' | 'done';

export interface ModalOptions {
  /** Accessible name as text (`aria-label`)... */
  label?: string;
  /** ...or as the id of a heading inside (`aria-labelledby`). */
  labelledBy?: string;
  /** Default "dialog". */
  role?: 'dialog' | 'alertdialog';
  /** Id and extra classes of the overlay ("modal-overlay") and of the content ("modal-content"). */
  id?: string;
  overlayClass?: string;
  contentClass?: string;
  /** Selector, inside the content, of the field focused on open; default the first focusable one. */
  initialFocus?: string;
  /** Escape pressed in the modal closes it. Default on; off, the key does nothing at all. */
  closeOnEscape?: boolean;
  /** A press that starts and ends on the dimmed backdrop closes it. Default on. */
  closeOnBackdrop?: boolean;
  /** Asked before every close except "done"; false keeps the modal open (e.g. while saving). */
  canClose?: (reason: CloseReason) => boolean;
  /** Runs once, after the modal is gone and the focus is back. */
  onClose?: (reason: CloseReason) => void;
}

/** Classes, accessible name, text and further attributes of a modal's close button. */
export interface CloseButtonProps {
  class?: string;
  label?: string;
  text?: string;
  attrs?: Record<string, string>;
}

export interface Modal {
  readonly overlay: HTMLElement;
  /** Where the caller builds the dialog. */
  readonly content: HTMLElement;
  /** Closes unless `canClose` refuses; "done" always closes. True when it is (now) closed. */
  close(reason?: CloseReason): boolean;
  isOpen(): boolean;
  setLabel(label: string): void;
  /** A button that closes the modal with "button"; placed by the caller. */
  closeButton(props?: CloseButtonProps): HTMLButtonElement;
  /** The content's enabled focusable elements in document order. */
  focusables(): HTMLElement[];
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';
const FIRST_FIELD = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled])';

/** The modal drawn last is the one that owns the keyboard. */
function isTopmost(overlay: HTMLElement): boolean {
  const overlays = document.querySelectorAll('.modal-overlay');
  return overlays[overlays.length - 1] === overlay;
}

function buildOverlay(options: ModalOptions): { overlay: HTMLElement; content: HTMLElement } {
  // Focusable by pointer only, so a click on plain text keeps the focus in the modal.
  const content = h('div', { class: ['modal-content', options.contentClass], attrs: { tabindex: -1 } });
  const overlay = h(
    'div',
    {
      class: ['modal-overlay', options.overlayClass],
      attrs: {
        role: options.role ?? 'dialog',
        'aria-modal': 'true',
        'aria-label': options.label,
        'aria-labelledby': options.labelledBy,
      },
    },
    content,
  );
  if (options.id) overlay.id = options.id;
  return { overlay, content };
}

function focusablesIn(content: HTMLElement): HTMLElement[] {
  return [...content.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !(el as HTMLButtonElement).disabled);
}

/** Tab on the last field goes to the first, Shift+Tab on the first to the last; from outside the fields, to either end. */
function wrapTab(ev: KeyboardEvent, content: HTMLElement): void {
  const items = focusablesIn(content);
  if (!items.length) return;
  const active = document.activeElement;
  const first = items[0]!;
  const last = items[items.length - 1]!;
  const inside = active !== content && content.contains(active);
  if (ev.shiftKey && (active === first || !inside)) {
    ev.preventDefault();
    last.focus();
  } else if (!ev.shiftKey && (active === last || !inside)) {
    ev.preventDefault();
    first.focus();
  }
}

/**
 * Calls `onPress` for a press that starts and ends on the backdrop itself, so
 * a text selection dragged out of a field does not count.
 */
function onBackdropPress(overlay: HTMLElement, onPress: () => void): void {
  let startedOnBackdrop = false;
  overlay.addEventListener('mousedown', (ev) => {
    startedOnBackdrop = ev.target === overlay;
  });
  overlay.addEventListener('click', (ev) => {
    if (ev.target === overlay && startedOnBackdrop) onPress();
    startedOnBackdrop = false;
  });
}

/** On the next frame, while still open, focuses the `initialFocus` field, else the first enabled one. */
function focusOnOpen(content: HTMLElement, initialFocus: string | undefined, stillOpen: () => boolean): void {
  requestAnimationFrame(() => {
    if (!stillOpen()) return;
    const named = initialFocus ? content.querySelector<HTMLElement>(initialFocus) : null;
    (named ?? content.querySelector<HTMLElement>(FIRST_FIELD))?.focus({ preventScroll: true });
  });
}

function closeButton(props: CloseButtonProps, onClick: () => void): HTMLButtonElement {
  return h(
    'button',
    {
      type: 'button',
      class: props.class ?? 'modal-close',
      attrs: { 'aria-label': props.label ?? t('common.close'), ...props.attrs },
      on: { click: onClick },
    },
    props.text ?? '\u00D7',
  );
}

/**
 * Opens a modal dialog on the page body: a dimmed overlay holding one content
 * element. The focus moves into it on the next frame and cannot leave it by
 * Tab, Shift+Tab or a click behind; on close it goes back where it was.
 */
export function openModal(options: ModalOptions = {}): Modal {
  const active = document.activeElement;
  const opener = active instanceof HTMLElement && active !== document.body ? active : null;
  const { overlay, content } = buildOverlay(options);
  let open = true;

  function close(reason: CloseReason = 'button'): boolean {
    if (!open) return true;
    if (reason !== 'done' && options.canClose?.(reason) === false) return false;
    open = false;
    overlay.remove();
    document.removeEventListener('focusin', keepFocus);
    window.removeEventListener('keydown', onKeydown, true);
    if (opener?.isConnected) opener.focus({ preventScroll: true });
    options.onClose?.(reason);
    return true;
  }

  /** Focus that escapes the modal (a rebuild, a click behind it) comes back to it. */
  function keepFocus(ev: FocusEvent): void {
    if (!isTopmost(overlay) || overlay.contains(ev.target as Node)) return;
    focusablesIn(content)[0]?.focus({ preventScroll: true });
  }

  /** Keys count while the focus is in the modal, or nowhere (after a click on plain text in it). */
  function onKeydown(ev: KeyboardEvent): void {
    const focus = document.activeElement;
    if (!isTopmost(overlay) || !(focus === null || focus === document.body || overlay.contains(focus))) return;
    if (ev.key === 'Tab') wrapTab(ev, content);
    if (ev.key !== 'Escape') return;
    // Nothing behind the modal reacts to it either way.
    ev.preventDefault();
    ev.stopImmediatePropagation();
    if (options.closeOnEscape !== false) close('escape');
  }

  if (options.closeOnBackdrop !== false) onBackdropPress(overlay, () => close('backdrop'));
  document.body.appendChild(overlay);
  document.addEventListener('focusin', keepFocus);
  window.addEventListener('keydown', onKeydown, true);
  focusOnOpen(content, options.initialFocus, () => open);

  return {
    overlay,
    content,
    close,
    isOpen: () => open,
    setLabel: (label) => overlay.setAttribute('aria-label', label),
    closeButton: (props = {}) => closeButton(props, () => close('button')),
    focusables: () => focusablesIn(content),
  };
}
