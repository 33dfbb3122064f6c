import '../../static/styles/info.css';
import { storedKeys, type CookieConsent } from '../../data/storage';
import { t } from '../../core/i18n';
import { h, rich } from '../shell/dom';

/** What the build was given: a measurement id and the tag loader, or null for a build without analytics. */
interface BuildAnalytics {
  id: string;
  loader: string;
}

declare const __TESSARY_ANALYTICS__: BuildAnalytics | null | undefined;

/** Set at build time; absent where the code runs unbuilt. */
const BUILD_ANALYTICS: BuildAnalytics | null = typeof __TESSARY_ANALYTICS__ === 'undefined' ? null : __TESSARY_ANALYTICS__;

/** The desktop program: its page bridge, or a page not served over HTTP. */
function inDesktopProgram(): boolean {
  return '__TESSARY__' in window || !/^https?:$/.test(location.protocol);
}

/**
 * The analytics this page may offer: only a web build given a measurement id
 * at build time. The default build has none, and the desktop program never
 * loads it.
 */
export function offeredAnalytics(): BuildAnalytics | null {
  return BUILD_ANALYTICS && !inDesktopProgram() ? BUILD_ANALYTICS : null;
}

const ANALYTICS_SCRIPT_ID = 'ga-script';
const BANNER_CLASS = 'cookie-banner';

declare global {
  interface Window {
    dataLayer?: unknown[];
  }
}

/**
 * The consent step, run once the disclaimer has been acknowledged. Where
 * analytics is offered: loads it after an earlier "accepted", does nothing
 * after "declined", and otherwise asks with the consent banner. Elsewhere it
 * does nothing. Returns at once.
 */
export function startConsent(): void {
  if (!offeredAnalytics()) return;
  const answer = storedKeys.cookieConsent.get();
  if (answer === 'accepted') {
    loadAnalytics();
    return;
  }
  if (answer === 'declined') return;
  showConsentBanner();
}

/** Stores the answer; accepting loads the analytics, declining removes its cookies. */
export function setConsent(answer: CookieConsent): void {
  storedKeys.cookieConsent.set(answer);
  if (answer === 'accepted') loadAnalytics();
  else clearAnalyticsCookies();
}

/** Adds the analytics tag once per page, where analytics is offered; a failed load is neither awaited nor reported. */
export function loadAnalytics(): void {
  const analytics = offeredAnalytics();
  if (!analytics || document.getElementById(ANALYTICS_SCRIPT_ID)) return;
  const script = document.createElement('script');
  script.id = ANALYTICS_SCRIPT_ID;
  script.async = true;
  script.src = `${analytics.loader}?id=${encodeURIComponent(analytics.id)}`;
  document.head.appendChild(script);
  const dataLayer = (window.dataLayer ??= []);
  // The tag reads each command as the arguments object of a gtag() call.
  function gtag(..._args: unknown[]): void {
    // eslint-disable-next-line prefer-rest-params -- the tag wants the arguments object itself
    dataLayer.push(arguments);
  }
  gtag('js', new Date());
  gtag('config', analytics.id);
}

const EXPIRED = 'Thu, 01 Jan 1970 00:00:00 GMT';

/**
 * Expires every cookie whose name starts with "_ga" or "_gid", both as set
 * for the page's host name and for the path alone. A tag already loaded into
 * this page keeps running until the page is reloaded.
 */
export function clearAnalyticsCookies(): void {
  for (const entry of document.cookie.split(';')) {
    const name = entry.split('=')[0]?.trim() ?? '';
    if (!isAnalyticsCookie(name)) continue;
    document.cookie = `${name}=; expires=${EXPIRED}; path=/; domain=${location.hostname}`;
    document.cookie = `${name}=; expires=${EXPIRED}; path=/`;
  }
}

export function isAnalyticsCookie(name: string): boolean {
  return name.startsWith('_ga') || name.startsWith('_gid');
}

/** The banner stays, across route changes, until one of its two buttons is pressed. */
function showConsentBanner(): void {
  if (document.querySelector(`.${BANNER_CLASS}`)) return;
  const answer = (value: CookieConsent) => () => {
    setConsent(value);
    banner.remove();
  };
  const banner = h(
    'div',
    { class: BANNER_CLASS, attrs: { role: 'region', 'aria-label': t('info.consentLabel') } },
    h('p', null, rich(t('info.consentText'), { cookies: (text) => h('a', { href: '#/cookies' }, text) })),
    h(
      'div',
      { class: 'cookie-banner-actions' },
      h(
        'button',
        { type: 'button', id: 'cookie-decline', class: 'btn btn-secondary', on: { click: answer('declined') } },
        t('info.consentDecline'),
      ),
      h(
        'button',
        { type: 'button', id: 'cookie-accept', class: 'btn btn-primary', on: { click: answer('accepted') } },
        t('info.consentAccept'),
      ),
    ),
  );
  document.body.appendChild(banner);
}
