import { setConsent } from './consent';
import { CONTACT_EMAIL } from './info-links';
import { bullets, infoCard, mailLink, para, section, showInfoView, strong } from './info-layout';
import { h } from './dom';

const group = (title: string, lead: string, items: (Node | string)[][]): Node[] => [
  h('h4', { class: 'info-group-title' }, title),
  para(lead),
  bullets(...items),
];

/** The cookie policy with the two analytics buttons, route "/cookies". */
export function renderCookiesView(container: HTMLElement): void {
  const choose = (answer: 'accepted' | 'declined', message: string) => () => {
    setConsent(answer);
    window.alert(message);
  };
  const actions = h(
    'div',
    { class: 'info-consent-actions' },
    h('button', { type: 'button', id: 'cookie-policy-accept', class: 'btn btn-primary', on: { click: choose('accepted', 'Analytics cookies accepted.') } }, 'Accept Analytics'),
    h(
      'button',
      { type: 'button', id: 'cookie-policy-decline', class: 'btn btn-secondary', on: { click: choose('declined', 'Analytics cookies declined and removed.') } },
      'Decline Analytics',
    ),
  );

  const card = infoCard('info-cookies', 'Cookie Policy', 'Effective date: March 29, 2026', [
    section(
      'What Are Cookies?',
      para(
        'Cookies are small text files a website stores in your browser. The site can read them back on later visits, for example to remember that you are signed in or to count visits anonymously.',
      ),
    ),
    section(
      'Cookies We Use',
      ...group('Essential (Functional)', 'These are required for core functionality and are not optional.', [
        [strong('Authentication cookie'), ' — only if you sign in: a random sign-in token, kept as an HTTP-only cookie for 30 days or until you sign out. The server stores only a hash of it.'],
      ]),
      ...group('Analytics (Optional)', 'These are only set if you accept analytics cookies via the consent banner.', [
        [strong('_ga'), ' — Google Analytics: distinguishes users (2 years)'],
        [strong('_ga_*'), ' — Google Analytics: keeps a per-visit (session) identifier (2 years)'],
        [strong('_gid'), ' — Google Analytics: distinguishes users (24 hours)'],
      ]),
    ),
    section(
      'Local Storage',
      para(
        'Tessary keeps small preferences in your browser\u2019s local storage, such as the theme, whether you dismissed the welcome notice and your cookie choice. These are never sent to a server.',
      ),
    ),
    section(
      'How to Manage Cookies',
      para('You can change your analytics choice at any time with the buttons below, or remove cookies through your browser\u2019s settings.'),
      actions,
    ),
    section('No Health Data in Cookies', para('No health data is ever stored in cookies or sent to analytics.')),
    section('Contact', para('Questions about cookies: ', mailLink(CONTACT_EMAIL), '.')),
  ]);
  showInfoView(container, card);
}
