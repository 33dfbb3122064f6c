/** Outside addresses and the maker's details shown by the settings view. */
import { version } from '../../package.json';
import { CENTRE_FINDER_URL } from './disclaimer';

export const FERTILITYCARE_URL = 'https://www.fertilitycare.org/';
export const FERTILITYCARE_LABEL = 'fertilitycare.org';
export { CENTRE_FINDER_URL };
export const SAINT_PAUL_VI_URL = 'https://popepaulvi.com/';

export const APP_VERSION_LINE = `Tessary v${version}`;

/**
 * Who makes this build: the feedback card's e-mail line and the credit line.
 * Left empty until the maker's real address and name are filled in; an
 * empty value leaves its line out rather than showing a made-up contact.
 */
export const MAKER: Readonly<{ email: string; name: string; site: string }> = {
  email: '',
  name: '',
  site: '',
};
