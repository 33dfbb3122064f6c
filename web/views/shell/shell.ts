import { today } from '../../core/dates';
import type { LocalDate } from '../../core/records';
import { renderCalendarView, resetCalendarMonth } from '../calendar';
import { renderChartView } from '../chart';
import { AuthClient } from '../../account/auth';
import { renderResetPassword, renderVerifyEmail } from '../settings';
import { renderDayView } from '../day';
import { focusViewHeading, showViewTitle, viewHeading, viewName } from './a11y';
import { clear, h } from './dom';
import { contentArea, highlightNav, setContentMode, type ContentMode } from './layout';
import { renderCookiesView } from '../info';
import { renderGuideView } from '../info';
import { renderPrivacyView } from '../info';
import { renderTermsView } from '../info';
import { renderInsightsView } from '../insights';
import { renderSettings } from '../settings';
import { appRouter } from './router';
import { openDaySheet } from '../sheet';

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

/** The add button: the entry sheet for today, on today's stored observation when there is one. */
export function addObservation(): void {
  void openDaySheet(today(), refreshAfterAdd);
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

/** Registers the routes and starts the router, which renders the view of the current fragment. */
export function startRouter(): void {
  const content = contentArea();
  registerRoutes(content);
  appRouter().start();
  content.removeAttribute('aria-busy');
}
