/** Outside addresses and the maker's details shown by the settings view. */
import { APP_VERSION } from './version';
import { CENTRE_FINDER_URL } from '../shell/disclaimer';
import { CONTACT_EMAIL, FERTILITYCARE_URL, SAINT_PAUL_VI_URL, SOURCE_URL } from '../info';

export { CENTRE_FINDER_URL, FERTILITYCARE_URL, SAINT_PAUL_VI_URL };
export const FERTILITYCARE_LABEL = 'fertilitycare.org';

export const APP_VERSION_LINE = `Tessary v${APP_VERSION}`;

/** Who makes Tessary: the feedback card's e-mail line and the credit line's link (the line's text is settings.credit). */
export const MAKER: Readonly<{ email: string; site: string }> = {
  email: CONTACT_EMAIL,
  site: SOURCE_URL,
};
