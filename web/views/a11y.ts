import '../static/styles/a11y.css';
import { storedKeys } from '../data/storage';
import { h } from './dom';

const LIVE_ID = 'app-live-region';
const HEADING_SELECTOR = 'h1, h2';
/** How long a redraw may take before a lost focus is left where it is. */
const REDRAW_WAIT_MS = 3000;

/**
 * The Accessibility option: higher-contrast text and controls, a shape on each
 * stamp colour and full accessible names. Off by default; stored per origin.
 */
export function accessibilityOn(): boolean {
  return document.documentElement.dataset.a11y === 'on';
}

/** Applies the stored option to the page; start-up calls it before the first paint. */
export function applyAccessibility(on: boolean = storedKeys.accessibility.get()): void {
  if (on) document.documentElement.dataset.a11y = 'on';
  else delete document.documentElement.dataset.a11y;
  const viewport = document.querySelector<HTMLMetaElement>('meta[name="viewport"]');
  if (viewport) {
    // The page's own viewport forbids zoom; with the option the limits are left out.
    viewport.dataset.fixed ??= viewport.content;
    viewport.content = on ? ZOOMABLE_VIEWPORT : viewport.dataset.fixed;
  }
}

const ZOOMABLE_VIEWPORT = 'width=device-width, initial-scale=1.0, viewport-fit=cover';

/** The header's product button: with the option its name includes the visible "Tessary". */
export function brandLabel(): string {
  return accessibilityOn() ? 'Tessary, go to chart' : 'Go to chart';
}

/** For the Theme card's switch: stores the option and applies it; views drawn next use it. */
export function setAccessibilityOption(on: boolean): void {
  storedKeys.accessibility.set(on);
  applyAccessibility(on);
  document.querySelector('.header-brand')?.setAttribute('aria-label', brandLabel());
}

/** The name of the view at a route path, for its heading. */
export function viewName(path: string): string {
  if (path === '' || path === '/' || path === '/chart') return 'Chart';
  if (path === '/calendar') return 'Calendar';
  if (path.startsWith('/day/')) return 'Day';
  if (path === '/insights') return 'Insights';
  if (path === '/guide') return 'Guide';
  return 'Settings';
}

/** Says `text` politely through one visually hidden live region. */
export function announce(text: string): void {
  let region = document.getElementById(LIVE_ID);
  if (!region) {
    region = h('div', { class: 'visually-hidden', attrs: { id: LIVE_ID, role: 'status', 'aria-live': 'polite' } });
    document.body.append(region);
  }
  // A change of text is what gets read; clear first so a repeated message is read again.
  region.textContent = '';
  const target = region;
  requestAnimationFrame(() => { target.textContent = text; });
}

/**
 * The view's heading inside the content: its first drawn one, or a visually
 * hidden one named `name` put in front when the view draws none.
 */
export function viewHeading(content: HTMLElement, name: string): HTMLElement {
  let heading = content.querySelector<HTMLElement>(HEADING_SELECTOR);
  if (!heading) {
    heading = h('h2', { class: 'visually-hidden view-heading' }, name);
    content.prepend(heading);
  }
  if (!heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1');
  return heading;
}

export function focusViewHeading(content: HTMLElement, name: string): void {
  viewHeading(content, name).focus({ preventScroll: true });
}

const focusLost = (): boolean => {
  const active = document.activeElement;
  return active === null || active === document.body || !active.isConnected;
};

/**
 * After a Save or Delete whose redraw is still to come: once the content is
 * redrawn and the focus has been lost, focus the day of `date` (an element
 * carrying its `data-date`), or the view's heading when the day is gone.
 */
export function refocusAfterRedraw(date: string): void {
  const content = document.getElementById('main-content');
  if (!content) return;
  const name = viewName(location.hash.slice(1));
  const settle = (): boolean => {
    if (!focusLost()) return false;
    const day = content.querySelector<HTMLElement>(`[data-date="${CSS.escape(date)}"]`);
    if (day) day.focus({ preventScroll: true });
    else if (content.childElementCount > 0) focusViewHeading(content, name);
    else return false;
    return true;
  };
  const observer = new MutationObserver(() => {
    // Let the render finish its synchronous work before looking.
    queueMicrotask(() => { if (settle()) observer.disconnect(); });
  });
  observer.observe(content, { childList: true, subtree: true });
  setTimeout(() => { observer.disconnect(); settle(); }, REDRAW_WAIT_MS);
}
