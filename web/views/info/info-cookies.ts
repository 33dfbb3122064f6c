import { offeredAnalytics, setConsent } from './consent';
import { CONTACT_EMAIL } from './info-links';
import { bullets, infoCard, mailLink, para, section, showInfoView, strong } from './info-layout';
import { h } from '../shell/dom';

const group = (title: string, lead: string, items: (Node | string)[][]): Node[] => [
  h('h4', { class: 'info-group-title' }, title),
  para(lead),
  bullets(...items),
];

const SIGN_IN_COOKIE = [
  strong('Authentication cookie'),
  ' — only if you sign in: a random sign-in token, kept as an HTTP-only cookie for 30 days or until you sign out. The server stores only a hash of it.',
];

/** Where analytics is offered: what its cookies are and the two buttons that change the answer. */
function analyticsSections(): { cookies: Node[]; manage: Node[]; storage: string; noHealth: string } {
  const choose = (answer: 'accepted' | 'declined', message: string) => () => {
    setConsent(answer);
    window.alert(message);
  };
  const actions = h(
    'div',
    { class: 'info-consent-actions' },
    h(
      'button',
      {
        type: 'button',
        id: 'cookie-policy-accept',
        class: 'btn btn-primary',
        on: { click: choose('accepted', 'Analytics cookies accepted.') },
      },
      'Accept Analytics',
    ),
    h(
      'button',
      {
        type: 'button',
        id: 'cookie-policy-decline',
        class: 'btn btn-secondary',
        on: { click: choose('declined', 'Analytics cookies declined and removed.') },
      },
      'Decline Analytics',
    ),
  );

  return {
    cookies: group(
      'Analytics (Optional)',
      'These are only set if you accept analytics cookies via the consent banner. The desktop app never loads analytics.',
      [
        [strong('_ga'), ' — Google Analytics: distinguishes users (2 years)'],
        [strong('_ga_*'), ' — Google Analytics: keeps a per-visit (session) identifier (2 years)'],
        [strong('_gid'), ' — Google Analytics: distinguishes users (24 hours)'],
      ],
    ),
    manage: [
      para(
        'You can change your analytics choice at any time with the buttons below, or remove cookies through your browser\u2019s settings.',
      ),
      actions,
    ],
    storage: 'such as the theme, whether you dismissed the welcome notice and your cookie choice',
    noHealth: 'No health data is ever stored in cookies or sent to analytics.',
  };
}

/** Without analytics: nothing to accept or decline. */
function withoutAnalytics(): ReturnType<typeof analyticsSections> {
  return {
    cookies: [
      h('h4', { class: 'info-group-title' }, 'Analytics'),
      para('This copy of Tessary has no analytics: it loads no analytics or tracking script and sets no analytics cookies.'),
    ],
    manage: [para('The sign-in cookie is removed when you sign out. You can also remove cookies through your browser\u2019s settings.')],
    storage: 'such as the theme and whether you dismissed the welcome notice',
    noHealth: 'No health data is ever stored in cookies.',
  };
}

/** The cookie policy, route "/cookies"; with the two analytics buttons where analytics is offered. */
export function renderCookiesView(container: HTMLElement): void {
  const analytics = offeredAnalytics() ? analyticsSections() : withoutAnalytics();
  const card = infoCard('info-cookies', 'Cookie Policy', 'Effective date: March 29, 2026', [
    section(
      'What Are Cookies?',
      para(
        'Cookies are small text files a website stores in your browser. The site can read them back on later visits, for example to remember that you are signed in or to count visits anonymously.',
      ),
    ),
    section(
      'Cookies We Use',
      ...group('Essential (Functional)', 'These are required for core functionality and are not optional.', [SIGN_IN_COOKIE]),
      ...analytics.cookies,
    ),
    section(
      'Local Storage',
      para(`Tessary keeps small preferences in your browser\u2019s local storage, ${analytics.storage}. These are never sent to a server.`),
    ),
    section('How to Manage Cookies', ...analytics.manage),
    section('No Health Data in Cookies', para(analytics.noHealth)),
    section('Contact', para('Questions about cookies: ', mailLink(CONTACT_EMAIL), '.')),
  ]);
  showInfoView(container, card);
}
