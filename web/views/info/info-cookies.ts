import { t, type MessageKey } from '../../core/i18n';
import { offeredAnalytics, setConsent } from './consent';
import { bullets, effectiveDateLine, infoCard, para, richPara, richText, section, showInfoView } from './info-layout';
import { h } from '../shell/dom';

const group = (title: MessageKey, lead: MessageKey, items: MessageKey[]): Node[] => [
  h('h4', { class: 'info-group-title' }, t(title)),
  para(t(lead)),
  bullets(...items.map((item) => richText(item))),
];

/** What differs where analytics is offered: what its cookies are and the two buttons that change the answer. */
interface AnalyticsTexts {
  cookies: Node[];
  manage: Node[];
  storage: MessageKey;
  noHealth: MessageKey;
}

function analyticsSections(): AnalyticsTexts {
  const choose = (answer: 'accepted' | 'declined', message: MessageKey) => () => {
    setConsent(answer);
    window.alert(t(message));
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
        on: { click: choose('accepted', 'info.cookiesAccepted') },
      },
      t('info.cookiesAcceptAnalytics'),
    ),
    h(
      'button',
      {
        type: 'button',
        id: 'cookie-policy-decline',
        class: 'btn btn-secondary',
        on: { click: choose('declined', 'info.cookiesDeclined') },
      },
      t('info.cookiesDeclineAnalytics'),
    ),
  );

  return {
    cookies: group('info.cookiesAnalyticsTitle', 'info.cookiesAnalyticsLead', [
      'info.cookiesGa',
      'info.cookiesGaSession',
      'info.cookiesGid',
    ]),
    manage: [para(t('info.cookiesManageAnalytics')), actions],
    storage: 'info.cookiesStorageAnalytics',
    noHealth: 'info.cookiesNoHealthAnalytics',
  };
}

/** Without analytics: nothing to accept or decline. */
function withoutAnalytics(): AnalyticsTexts {
  return {
    cookies: [h('h4', { class: 'info-group-title' }, t('info.cookiesNoAnalyticsTitle')), para(t('info.cookiesNoAnalytics'))],
    manage: [para(t('info.cookiesManage'))],
    storage: 'info.cookiesStorage',
    noHealth: 'info.cookiesNoHealth',
  };
}

/** The cookie policy, route "/cookies"; with the two analytics buttons where analytics is offered. */
export function renderCookiesView(container: HTMLElement): void {
  const analytics = offeredAnalytics() ? analyticsSections() : withoutAnalytics();
  const card = infoCard('info-cookies', t('info.cookiesTitle'), effectiveDateLine(2026, 3, 29), [
    section(t('info.cookiesWhatHeading'), para(t('info.cookiesWhat'))),
    section(
      t('info.cookiesUsedHeading'),
      ...group('info.cookiesEssentialTitle', 'info.cookiesEssentialLead', ['info.cookiesSignIn']),
      ...analytics.cookies,
    ),
    section(t('info.cookiesStorageHeading'), para(t(analytics.storage))),
    section(t('info.cookiesManageHeading'), ...analytics.manage),
    section(t('info.cookiesNoHealthHeading'), para(t(analytics.noHealth))),
    section(t('info.cookiesContactHeading'), richPara('info.cookiesContact')),
  ]);
  showInfoView(container, card);
}
