/**
 * The frame every view renders into: header, content area, add button and
 * bottom navigation. It needs neither the database nor the views, so the
 * page paints it before the rest of the app has loaded.
 */
import { t } from '../../core/i18n';
import { brandLabel } from './a11y';
import { clear, h } from './dom';
import { calendarIcon, chartIcon, insightsIcon, plusIcon, productMark, settingsIcon } from './icons';
import { appRouter } from './router';

export type ContentMode = 'chart' | 'default';

const NAV_ITEMS = [
  { label: 'shell.viewChart', path: '/', view: 'chart', icon: chartIcon },
  { label: 'shell.viewCalendar', path: '/calendar', view: 'calendar', icon: calendarIcon },
  { label: 'shell.viewInsights', path: '/insights', view: 'insights', icon: insightsIcon },
  { label: 'shell.viewSettings', path: '/settings', view: 'settings', icon: settingsIcon },
] as const;

/** Marks the nav item of `view` as current; none for views without an item ("day"). */
export function highlightNav(view: string): void {
  for (const item of document.querySelectorAll<HTMLElement>('.bottom-nav .nav-item')) {
    const active = item.dataset.view === view;
    item.classList.toggle('active', active);
    if (active) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
}

export function setContentMode(content: HTMLElement, mode: ContentMode | string): void {
  content.classList.toggle('content--chart', mode === 'chart');
}

/** The content area every view renders into. */
export function contentArea(): HTMLElement {
  const content = document.getElementById('main-content');
  if (!content) throw new Error('The layout has not been built');
  return content;
}

/**
 * Builds header, content area, add button and bottom navigation in "app".
 * The views come with the router; `onAdd` answers the add button.
 */
export function buildLayout(onAdd: () => void): void {
  const app = document.getElementById('app');
  if (!app) throw new Error('The page has no element with the id "app"');
  clear(app);
  const router = appRouter();

  const header = h(
    'header',
    { class: 'header' },
    h(
      'button',
      { type: 'button', class: 'header-brand', attrs: { 'aria-label': brandLabel() }, on: { click: () => router.navigate('/chart') } },
      h('div', { class: 'header-mark' }, productMark()),
      h('div', { class: 'header-copy' }, h('h1', null, 'Tessary')),
    ),
    h('button', { type: 'button', class: 'header-account', hidden: true, on: { click: () => router.navigate('/settings') } }),
  );
  // Busy until the router renders the first view.
  const content = h('main', { class: 'content', id: 'main-content', attrs: { 'aria-busy': 'true' } });
  const fab = h('button', { type: 'button', class: 'fab', attrs: { 'aria-label': t('shell.addToday') }, on: { click: onAdd } }, plusIcon());
  const nav = h(
    'nav',
    { class: 'bottom-nav', attrs: { 'aria-label': t('shell.mainNavigation') } },
    NAV_ITEMS.map((item) =>
      h(
        'button',
        {
          type: 'button',
          class: 'nav-item',
          dataset: { view: item.view },
          on: { click: () => router.navigate(item.path) },
        },
        // The visible label names the button.
        item.icon(),
        h('span', { class: 'nav-label' }, t(item.label)),
      ),
    ),
  );

  app.append(header, content, fab, nav);
}

/** Replaces the page with the start-up failure and what to do about it. */
export function showStartupError(detail: string, heading = t('shell.startFailed')): void {
  document
    .getElementById('app')
    ?.replaceChildren(
      h('div', { class: 'empty-state startup-error', attrs: { role: 'alert' } }, h('h2', null, heading), h('p', null, detail)),
    );
}
