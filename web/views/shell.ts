import { today } from '../core/dates';
import type { LocalDate } from '../core/records';
import { renderCalendarView, resetCalendarMonth } from './calendar';
import { renderChartView } from './chart';
import { AuthClient } from '../account/auth';
import { renderResetPassword, renderVerifyEmail } from './account-links';
import { renderDayView } from './day';
import { brandLabel, focusViewHeading, showViewTitle, viewHeading, viewName } from './a11y';
import { clear, h } from './dom';
import { renderCookiesView } from './info-cookies';
import { renderGuideView } from './info-guide';
import { renderPrivacyView } from './info-privacy';
import { renderTermsView } from './info-terms';
import { calendarIcon, chartIcon, insightsIcon, plusIcon, productMark, settingsIcon } from './icons';
import { renderInsightsView } from './insights';
import { renderSettings } from './settings';
import { appRouter } from './router';
import { openObservationSheet } from './sheet';

export type ContentMode = 'chart' | 'default';

const NAV_ITEMS = [
  { label: 'Chart', path: '/', view: 'chart', icon: chartIcon },
  { label: 'Calendar', path: '/calendar', view: 'calendar', icon: calendarIcon },
  { label: 'Insights', path: '/insights', view: 'insights', icon: insightsIcon },
  { label: 'Settings', path: '/settings', view: 'settings', icon: settingsIcon },
] as const;

export { applyTheme } from './theme';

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

/** Shows the signed-in badge (dot and e-mail) while the account client is signed in; hides and empties it otherwise. */
export function refreshAccountBadge(): void {
  const badge = document.querySelector<HTMLButtonElement>('.header-account');
  if (!badge) return;
  const { loggedIn, email } = AuthClient.state;
  clear(badge);
  if (!loggedIn || !email) {
    badge.hidden = true;
    badge.removeAttribute('title');
    badge.removeAttribute('aria-label');
    return;
  }
  badge.hidden = false;
  badge.title = `Signed in as ${email}`;
  badge.setAttribute('aria-label', `Signed in as ${email}. Open account settings.`);
  badge.append(h('span', { class: 'header-account-dot' }), h('span', { class: 'header-account-email' }, email));
}

/** The content area every view renders into. */
export function contentArea(): HTMLElement {
  const content = document.getElementById('main-content');
  if (!content) throw new Error('The layout has not been built');
  return content;
}

/** Starts a view's rendering without waiting; a failing view is logged, never fatal. */
function startRender(render: () => unknown): void {
  try {
    Promise.resolve(render()).catch(logRenderError);
  } catch (error) {
    logRenderError(error);
  }
}

function logRenderError(error: unknown): void {
  console.error('View failed to render', error);
}

/** After the add button's sheet saved or deleted: redraw the chart or calendar when showing. */
function refreshAfterAdd(date: LocalDate): void {
  const path = appRouter().currentPath();
  const content = contentArea();
  if (path === '/' || path === '/chart') startRender(() => renderChartView(content, { focusDate: date }));
  else if (path === '/calendar') startRender(() => renderCalendarView(content));
}

/** Whether a view has been routed to since start-up. */
let routed = false;

function registerRoutes(content: HTMLElement): void {
  const route = (path: string, view: string, mode: ContentMode, render: (params: Record<string, string>) => unknown): void => {
    appRouter().on(path, (params) => {
      highlightNav(view);
      setContentMode(content, mode);
      const path = appRouter().currentPath();
      showViewTitle(path);
      // The first view of a start keeps the focus where the page put it.
      const moveFocus = routed;
      routed = true;
      startRender(async () => {
        await render(params);
        if (moveFocus && appRouter().currentPath() === path) focusViewHeading(content, viewName(path));
        else viewHeading(content, viewName(path));
      });
    });
  };
  route('/', 'chart', 'chart', () => renderChartView(content));
  route('/chart', 'chart', 'chart', () => renderChartView(content));
  route('/calendar', 'calendar', 'default', () => {
    resetCalendarMonth();
    return renderCalendarView(content);
  });
  route('/day/:date', 'day', 'default', (p) => renderDayView(content, p.date ?? ''));
  route('/insights', 'insights', 'default', () => renderInsightsView(content));
  // Views of later builds: settings, account links, information pages.
  route('/settings', 'settings', 'default', () => renderSettings(content));
  route('/reset-password/:token', 'settings', 'default', (p) => renderResetPassword(content, p.token ?? ''));
  route('/verify-email/:token', 'settings', 'default', (p) => renderVerifyEmail(content, p.token ?? ''));
  route('/privacy', 'settings', 'default', () => renderPrivacyView(content));
  route('/terms', 'settings', 'default', () => renderTermsView(content));
  route('/cookies', 'settings', 'default', () => renderCookiesView(content));
  route('/guide', 'settings', 'default', () => renderGuideView(content));
}

/**
 * Builds header, content area, add button and bottom navigation in "app".
 * Needs no database, so start-up paints it first; the views come with `startRouter`.
 */
export function buildLayout(): void {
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
  const fab = h(
    'button',
    {
      type: 'button',
      class: 'fab',
      attrs: { 'aria-label': 'Add observation for today' },
      on: { click: () => openObservationSheet(today(), undefined, refreshAfterAdd) },
    },
    plusIcon(),
  );
  const nav = h(
    'nav',
    { class: 'bottom-nav', attrs: { 'aria-label': 'Main navigation' } },
    NAV_ITEMS.map((item) =>
      h(
        'button',
        {
          type: 'button',
          class: 'nav-item',
          title: item.label,
          dataset: { view: item.view },
          attrs: { 'aria-label': item.label },
          on: { click: () => router.navigate(item.path) },
        },
        item.icon(),
      ),
    ),
  );

  app.append(header, content, fab, nav);
  refreshAccountBadge();
}

/** Registers the routes and starts the router, which renders the view of the current fragment. */
export function startRouter(): void {
  const content = contentArea();
  registerRoutes(content);
  appRouter().start();
  content.removeAttribute('aria-busy');
}
