import { CONTACT_EMAIL, TRADEMARK_NOTICE } from './info-links';
import { appLink, bullets, infoCard, mailLink, para, section, showInfoView } from './info-layout';

/** The terms of use, route "/terms". */
export function renderTermsView(container: HTMLElement): void {
  const card = infoCard('info-terms', 'Terms of Use', 'Effective date: March 29, 2026', [
    section('Acceptance of Terms', para('By using Tessary you agree to these terms. If you do not agree, please do not use the app.')),
    section(
      'Description of Service',
      para(
        'Tessary is a personal charting tool for the Creighton Model FertilityCare™ System. It records your daily observations on your device and works them into cycles, Peak Days and stamps. ',
        'An optional account adds an end-to-end encrypted backup that keeps your devices in step, and read-only share links for your practitioner.',
      ),
    ),
    section(
      'Not Medical Advice',
      para(
        'Tessary is not a substitute for instruction from a certified FertilityCare Practitioner. It does not provide medical advice, diagnosis or treatment. ',
        'Its stamps are worked out from the observations you enter, so a wrong or missing observation gives a wrong stamp; review your chart with your practitioner and consult a qualified health professional about medical questions.',
      ),
    ),
    section(
      'User Accounts',
      para(
        'Accounts are optional. If you create one, keep your password confidential; it also protects the encryption of your data, so it cannot be recovered by us. ',
        'Tell us promptly at ',
        mailLink(CONTACT_EMAIL),
        ' if you believe your account has been compromised.',
      ),
    ),
    section(
      'Data & Privacy',
      para(
        'Your use of Tessary is also governed by the ',
        appLink('#/privacy', 'Privacy Policy'),
        '. Your chart is stored locally on your device; if you sync, it is end-to-end encrypted before upload.',
      ),
    ),
    section(
      'Acceptable Use',
      para('You agree not to:'),
      bullets(
        'use Tessary for any unlawful purpose;',
        'attempt to gain unauthorised access to the service, other accounts or their data;',
        'disrupt or overload the service or its infrastructure;',
        'reverse engineer the service beyond what applicable law permits.',
      ),
    ),
    section(
      'Intellectual Property & Trademarks',
      para(
        'The Tessary app, its name and its design belong to its maker. ',
        TRADEMARK_NOTICE,
        ' Other names and marks belong to their respective owners.',
      ),
    ),
    section(
      'Disclaimer of Warranties',
      para(
        'Tessary is provided "as is" and "as available", without warranties of any kind, express or implied, including fitness for a particular purpose and uninterrupted or error-free operation.',
      ),
    ),
    section(
      'Limitation of Liability',
      para(
        'To the extent permitted by law, the maker of Tessary is not liable for any indirect, incidental or consequential damages, or for loss of data, arising from your use of the app. ',
        'Our total liability is limited to the amount you paid for Tessary, which is zero.',
      ),
    ),
    section(
      'Termination',
      para(
        'We may suspend or end access to the online service at any time. The data on your device stays there and the app keeps working offline; export a backup from Settings whenever you like.',
      ),
    ),
    section(
      'Changes to These Terms',
      para(
        'Revised terms are posted on this page with a new effective date. Continuing to use Tessary after a change means you accept the revised terms.',
      ),
    ),
    section('Contact', para('Questions about these terms: ', mailLink(CONTACT_EMAIL), '.')),
  ]);
  showInfoView(container, card);
}
