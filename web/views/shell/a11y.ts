import '../../static/styles/a11y.css';
import { t, type MessageKey } from '../../core/i18n';
import { storedKeys } from '../../data/storage';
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

/** The page's own title, kept while the option is off. */
let fixedTitle: string | undefined;

/** Applies the stored option to the page; start-up calls it before the first paint. */
export function applyAccessibility(on: boolean = storedKeys.accessibility.get()): void {
  if (on) document.documentElement.dataset.a11y = 'on';
  else delete document.documentElement.dataset.a11y;
  fixedTitle ??= document.title;
  showViewTitle();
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
  return t(accessibilityOn() ? 'shell.brandLabelFull' : 'shell.brandLabel');
}

/** For the Theme card's switch: stores the option and applies it; views drawn next use it. */
export function setAccessibilityOption(on: boolean): void {
  storedKeys.accessibility.set(on);
  applyAccessibility(on);
  document.querySelector('.header-brand')?.setAttribute('aria-label', brandLabel());
}

const VIEW_NAMES: Readonly<Record<string, MessageKey>> = {
  '': 'shell.viewChart',
  '/': 'shell.viewChart',
  '/chart': 'shell.viewChart',
  '/calendar': 'shell.viewCalendar',
  '/insights': 'shell.viewInsights',
  '/guide': 'shell.viewGuide',
  '/privacy': 'shell.viewPrivacy',
  '/terms': 'shell.viewTerms',
  '/cookies': 'shell.viewCookies',
};

/** The name of the view at a route path, for its heading and the page title. */
export function viewName(path: string): string {
  if (path.startsWith('/day/')) return t('shell.viewDay');
  return t(VIEW_NAMES[path] ?? 'shell.viewSettings');
}

/**
 * With the option, the page title names the view shown ("Chart — Tessary");
 * without it, the page keeps its own title. The router calls it on each view change.
 */
export function showViewTitle(path: string = location.hash.replace(/^#/, '')): void {
  if (fixedTitle === undefined) return;
  document.title = accessibilityOn() ? t('shell.pageTitle', { view: viewName(path) }) : fixedTitle;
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
  requestAnimationFrame(() => {
    target.textContent = text;
  });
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
 * redrawn, focus the day of `date` (an element carrying its `data-date`), or
 * the view's heading when the day is gone. The focus moves only when it was
 * lost or still sits where closing the sheet put it (such as the add button).
 */
export function refocusAfterRedraw(date: string): void {
  const content = document.getElementById('main-content');
  if (!content) return;
  const name = viewName(location.hash.slice(1));
  const returnedTo = document.activeElement;
  const settle = (redrawn: boolean): boolean => {
    const active = document.activeElement;
    if (!focusLost() && !(redrawn && active === returnedTo && active !== document.body)) return false;
    const day = content.querySelector<HTMLElement>(`[data-date="${CSS.escape(date)}"]`);
    if (day) day.focus({ preventScroll: true });
    else if (content.childElementCount > 0) focusViewHeading(content, name);
    else return false;
    return true;
  };
  const observer = new MutationObserver(() => {
    // Let the render finish its synchronous work before looking.
    queueMicrotask(() => {
      if (settle(true)) observer.disconnect();
    });
  });
  observer.observe(content, { childList: true, subtree: true });
  setTimeout(() => {
    observer.disconnect();
    settle(false);
  }, REDRAW_WAIT_MS);
}
