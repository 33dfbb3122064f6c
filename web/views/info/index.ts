// Information pages: the method guide, privacy, terms, cookies and the consent banner.
export { renderCookiesView } from './info-cookies';
export { renderGuideView } from './info-guide';
export { renderPrivacyView } from './info-privacy';
export { renderTermsView } from './info-terms';
export { startConsent } from './consent';
export { CONTACT_EMAIL, FERTILITYCARE_URL, SAINT_PAUL_VI_URL, SOURCE_URL } from './info-links';
