import type { LocalDate } from '../../core/records';
import { renderCalendarView, resetCalendarMonth } from '../calendar';
import { renderChartView } from '../chart';
import { renderDayView } from '../day';
import { renderCookiesView, renderGuideView, renderPrivacyView, renderTermsView } from '../info';
import { renderInsightsView } from '../insights';
import { renderResetPassword, renderSettings, renderVerifyEmail } from '../settings';
import type { ContentMode } from './layout';
import { compilePattern, type RouteParams } from './router';

/** A view the router shows: its path, the navigation entry it lights and how it draws into the content area. */
export interface ViewRoute {
  path: string;
  nav: string;
  mode: ContentMode;
  render(content: HTMLElement, params: RouteParams): unknown;
  /** Redraws the view after the add button's sheet saved or deleted `date`; views without it are left as they are. */
  redrawAfterAdd?(content: HTMLElement, date: LocalDate): unknown;
  /** Opened by a link in one of the service's mails: the first-run disclaimer waits until she leaves it. */
  fromMail?: boolean;
}

const chart: Omit<ViewRoute, 'path'> = {
  nav: 'chart',
  mode: 'chart',
  render: (content) => renderChartView(content),
  redrawAfterAdd: (content, date) => renderChartView(content, { focusDate: date }),
};

/** The router's table of views; the first matching path wins. */
export const VIEW_ROUTES: readonly ViewRoute[] = [
  { path: '/', ...chart },
  { path: '/chart', ...chart },
  {
    path: '/calendar',
    nav: 'calendar',
    mode: 'default',
    render: (content) => {
      resetCalendarMonth();
      return renderCalendarView(content);
    },
    redrawAfterAdd: (content) => renderCalendarView(content),
  },
  { path: '/day/:date', nav: 'day', mode: 'default', render: (content, p) => renderDayView(content, p.date ?? '') },
  { path: '/insights', nav: 'insights', mode: 'default', render: (content) => renderInsightsView(content) },
  // Settings, account links from mails and information pages light the settings entry.
  { path: '/settings', nav: 'settings', mode: 'default', render: (content) => renderSettings(content) },
  {
    path: '/reset-password/:token',
    nav: 'settings',
    mode: 'default',
    fromMail: true,
    render: (content, p) => renderResetPassword(content, p.token ?? ''),
  },
  {
    path: '/verify-email/:token',
    nav: 'settings',
    mode: 'default',
    fromMail: true,
    render: (content, p) => renderVerifyEmail(content, p.token ?? ''),
  },
  { path: '/privacy', nav: 'settings', mode: 'default', render: (content) => renderPrivacyView(content) },
  { path: '/terms', nav: 'settings', mode: 'default', render: (content) => renderTermsView(content) },
  { path: '/cookies', nav: 'settings', mode: 'default', render: (content) => renderCookiesView(content) },
  { path: '/guide', nav: 'settings', mode: 'default', render: (content) => renderGuideView(content) },
];

/** True when the path's view is one a mail's link opens (the first matching route decides). */
export function isMailLinkPath(path: string): boolean {
  return VIEW_ROUTES.find((route) => compilePattern(route.path).pattern.test(path))?.fromMail === true;
}
