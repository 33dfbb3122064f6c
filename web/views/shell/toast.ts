import { t, type MessageKey } from '../../core/i18n';

export type ToastType = 'success' | 'error' | 'info';

const BACKGROUNDS: Record<ToastType, string> = {
  success: 'rgb(75, 101, 89)',
  error: 'rgb(170, 55, 28)',
  info: 'rgb(49, 51, 49)',
};

const STYLE_ID = 'toast-styles';

// The toast's animations and looks are registered once, when this module loads,
// so any page that shows toasts (the app, the shared-chart viewer) has them.
function registerStyles(): void {
  if (typeof document === 'undefined' || document.getElementById(STYLE_ID)) return;
  const style = document.createElement('style');
  style.id = STYLE_ID;
  style.textContent = `
@keyframes toastIn { from { opacity: 0; transform: translateY(-8px); } to { opacity: 1; transform: translateY(0); } }
@keyframes toastOut { from { opacity: 1; transform: translateY(0); } to { opacity: 0; transform: translateY(-8px); } }
#toast-container {
  position: fixed; top: calc(var(--header-height, 56px) + 8px); left: 50%; transform: translateX(-50%);
  z-index: 300; display: flex; flex-direction: column; align-items: center; gap: 8px;
  max-width: 90vw; pointer-events: none;
}
.toast {
  color: #fff; padding: 12px 20px; border-radius: 20px; font-size: 0.875rem;
  font-family: var(--font-family, sans-serif); box-shadow: var(--shadow-md, 0 22px 46px rgba(123, 85, 86, .08));
  text-align: center;
  max-width: 100%; overflow-wrap: anywhere; pointer-events: auto;
  animation: toastIn 0.2s ease-out;
}
.toast.toast-leaving { animation: toastOut 0.2s ease-in forwards; }
`;
  document.head.appendChild(style);
}
registerStyles();

function container(): HTMLElement {
  let box = document.getElementById('toast-container');
  if (!box) {
    box = document.createElement('div');
    box.id = 'toast-container';
    document.body.appendChild(box);
  }
  return box;
}

/** What a toast says when its caller gave no text: a toast is never empty. */
const FALLBACK: Record<ToastType, MessageKey> = {
  success: 'shell.toastDone',
  error: 'shell.toastError',
  info: 'shell.toastDone',
};

/**
 * Shows a short message near the top of the window; newer toasts stack below
 * older ones. A toast with the same text and type as one still shown takes
 * its place, so a repeated failure shows once and stays for its full time.
 */
export function showToast(message: string, type: ToastType = 'info', duration = 3000): void {
  registerStyles();
  const kind: ToastType = Object.hasOwn(BACKGROUNDS, type) ? type : 'info';
  const text = typeof message === 'string' && message.trim() !== '' ? message : t(FALLBACK[kind]);
  const toast = document.createElement('div');
  toast.className = `toast toast-${kind}`;
  toast.setAttribute('role', 'status');
  toast.setAttribute('aria-live', 'polite');
  toast.style.background = BACKGROUNDS[kind];
  toast.textContent = text;
  const box = container();
  const earlier = [...box.querySelectorAll<HTMLElement>(`.toast.toast-${kind}:not(.toast-leaving)`)].find(
    (shown) => shown.textContent === text,
  );
  if (earlier) earlier.replaceWith(toast);
  else box.appendChild(toast);

  setTimeout(() => {
    toast.classList.add('toast-leaving');
    const remove = (): void => toast.remove();
    toast.addEventListener('animationend', remove, { once: true });
    // Animations may not run (hidden window, reduced motion settings): remove anyway.
    setTimeout(remove, 400);
  }, duration);
}
