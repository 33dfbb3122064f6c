import { t } from '../../core/i18n';

/**
 * The maker's addresses and the outside addresses the information views link
 * to. The stand-alone pages (web/static/support, privacy, acknowledgments)
 * carry the same values; a test keeps them in step.
 */
export const CONTACT_EMAIL = 'support@tessary.app';
export const SOURCE_URL = 'https://github.com/tessary/tessary';
export const ISSUES_URL = `${SOURCE_URL}/issues`;

/** The method's organisation and its centre finder. */
export const FERTILITYCARE_URL = 'https://www.fertilitycare.org/';
export const SAINT_PAUL_VI_URL = 'https://popepaulvi.com/';

/** The independence and trademark notice, worded as in the first-run disclaimer. */
export const trademarkNotice = (): string => t('info.trademarkNotice');
