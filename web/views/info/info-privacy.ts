import { offeredAnalytics } from './consent';
import { CONTACT_EMAIL, TRADEMARK_NOTICE } from './info-links';
import { appLink, bullets, infoCard, mailLink, para, section, showInfoView, strong } from './info-layout';

/** The privacy policy, route "/privacy". */
export function renderPrivacyView(container: HTMLElement): void {
  const card = infoCard('info-privacy', 'Privacy Policy', 'Effective date: March 21, 2026', [
    section(
      'Overview',
      para(
        'Tessary is an independent charting app for the Creighton Model FertilityCare™ System. This policy explains what data Tessary collects, where it is stored and how it is used. ',
        'Your health data stays under your control: it lives on your device, and anything you choose to back up is encrypted before it leaves.',
      ),
    ),
    section(
      'Data Stored on Your Device',
      para(
        'All of your observations, the cycles worked out from them and your settings are kept in a database inside the app on this device. ',
        'They leave the device only when you sign in to sync or when you create a share link.',
      ),
      para('You can export everything (JSON backup or CSV) and delete everything at any time under Settings → Data Management.'),
    ),
    section(
      'Account & Sync (Optional)',
      para('If you create an account, the server stores:'),
      bullets(
        'Your first name and e-mail address',
        'A hash of your password (Argon2id), never the password itself',
        'Your chart data, end-to-end encrypted on your device',
      ),
      para(
        'Tessary works fully without an account. With one, your encryption key is derived from your password on your device using PBKDF2 (HMAC-SHA-256, 600,000 iterations) and is never sent to the server, ',
        'so the people who run the server cannot read your chart.',
      ),
    ),
    section(
      'Provider Sharing (Optional)',
      para(
        'A share link gives your FertilityCare Practitioner a read-only view of your synced chart. The shared copy never includes your personal notes; it does include the days you marked intercourse, which the view shows. ',
        'The chart is encrypted with a separate random 256-bit key that travels only inside the link; the server never sees it. ',
        'Links use random 256-bit tokens, expire after 90 days and can be revoked in Settings at any time.',
      ),
    ),
    section(
      'Analytics & Cookies',
      offeredAnalytics()
        ? para(
          'Tessary uses Google Analytics for anonymous usage statistics only if you choose "Accept" in the consent banner. No health data is ever sent to it, and the desktop app never loads it. ',
          'You can change your choice at any time on the ',
          appLink('#/cookies', 'Cookie Policy'),
          ' page.',
        )
        : para(
          'This copy of Tessary has no analytics: it loads no analytics or tracking script and sets no analytics cookies. ',
          'The only cookie is the sign-in cookie described on the ',
          appLink('#/cookies', 'Cookie Policy'),
          ' page.',
        ),
    ),
    section(
      'Third-Party Sharing',
      para(
        'We never sell your data. Your health data is shared only when you create a provider share link yourself. Tessary uses no advertising networks and no data brokers.',
      ),
    ),
    section(
      'Data Security',
      para(
        'All traffic to the server uses HTTPS. Your chart is encrypted on your device with AES-256-GCM before upload, so the server only ever stores encrypted data. ',
        'Passwords are hashed with Argon2id. Sign-in, e-mail-verification, password-reset and share-link tokens are random 256-bit values, and the server keeps only their hashes.',
      ),
    ),
    section(
      'Data Deletion',
      para(
        'You can delete the data on this device under Settings → Data Management → Clear All Data. Uninstalling the app or clearing the browser data for this site also removes it. ',
        'To have your data removed from the server, delete your account in Settings or write to ',
        mailLink(CONTACT_EMAIL),
        '.',
      ),
    ),
    section('Children\u2019s Privacy', para('Tessary is not directed at children under 13 and does not knowingly collect their data.')),
    section('Changes to This Policy', para('If this policy changes, the new version is posted on this page with a new effective date.')),
    section('Contact', para('Questions about privacy: ', mailLink(CONTACT_EMAIL), '.')),
    section('Trademark Notice', para(strong('Independence. '), TRADEMARK_NOTICE)),
  ]);
  showInfoView(container, card);
}
