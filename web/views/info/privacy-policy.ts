/**
 * The privacy texts as data: the short policy the in-app view draws, and the
 * full policy the build writes into the stand-alone page
 * (web/static/privacy/index.html). What both state is written once below.
 * No DOM here, so the build configuration can load it.
 */
import { CONTACT_EMAIL, TRADEMARK_NOTICE } from './info-links';

/** A run of text: plain, bold, emphasised, code, a link (a route such as "#/cookies" or a site path) or the contact address. */
export type PolicyRun = string | { strong: string } | { em: string } | { code: string } | { href: string; text: string } | { mail: string };
export type PolicyBlock =
  | { para: PolicyRun[] }
  | { bullets: PolicyRun[][] }
  | { subheading: PolicyRun[] }
  | { tinted: PolicyBlock[] }
  | { table: { head: string[]; rows: string[][] } };
/** The blocks the in-app view draws. */
export type ViewBlock = Extract<PolicyBlock, { para: PolicyRun[] } | { bullets: PolicyRun[][] }>;
export interface PolicySection<B extends PolicyBlock = PolicyBlock> {
  heading: string;
  blocks: B[];
}

// What both texts state.
export const SHARE_LINK_LIFETIME = '90 days';
export const TOKEN_SIZE = '256-bit';
export const KEY_DERIVATION = 'PBKDF2';
export const KEY_DERIVATION_HASH = 'HMAC-SHA-256';
export const KEY_DERIVATION_ITERATIONS = '600,000 iterations';
export const CHART_CIPHER = 'AES-256-GCM';
export const PASSWORD_HASH = 'Argon2id';
export const PASSWORD_HASHING = `Passwords are hashed with ${PASSWORD_HASH}.`;
export const TOKENS = `Sign-in, e-mail-verification, password-reset and share-link tokens are random ${TOKEN_SIZE} values`;
export const MINIMUM_AGE = 'Tessary is not directed at children under 13';
export const DATA_MANAGEMENT = 'Settings → Data Management';
export const CLEAR_ALL_DATA = 'Clear All Data';
export const ANALYTICS_PROVIDER = 'Google Analytics';
/** Where analytics is accepted, the only way it starts. */
export const ANALYTICS_CONSENT = 'in the consent banner';
export const DESKTOP_WITHOUT_ANALYTICS = 'the desktop app never loads it';
export const NO_ANALYTICS = 'no analytics or tracking script and sets no analytics cookies';
export { CONTACT_EMAIL, TRADEMARK_NOTICE };

const capitalised = (text: string): string => text.charAt(0).toUpperCase() + text.slice(1);

const para = (...runs: PolicyRun[]): { para: PolicyRun[] } => ({ para: runs });
const bullets = (...items: (PolicyRun | PolicyRun[])[]): { bullets: PolicyRun[][] } => ({
  bullets: items.map((item) => (Array.isArray(item) ? item : [item])),
});
const subheading = (...runs: PolicyRun[]): PolicyBlock => ({ subheading: runs });
const table = (head: string[], ...rows: string[][]): PolicyBlock => ({ table: { head, rows } });
const section = (heading: string, ...blocks: PolicyBlock[]): PolicySection => ({ heading, blocks });
const viewSection = (heading: string, ...blocks: ViewBlock[]): PolicySection<ViewBlock> => ({ heading, blocks });
/** The given parts with analytics, none without. */
const withAnalyticsOnly = <T>(withAnalytics: boolean, ...parts: T[]): T[] => (withAnalytics ? parts : []);
const mail = { mail: CONTACT_EMAIL };
const cookiePolicy = { href: '#/cookies', text: 'Cookie Policy' };

// ---- The in-app view, route "/privacy" ----

export const VIEW_TITLE = 'Privacy Policy';
export const VIEW_DATE = 'March 21, 2026';

const VIEW_BEFORE_ANALYTICS: PolicySection<ViewBlock>[] = [
  viewSection(
    'Overview',
    para(
      'Tessary is an independent charting app for the Creighton Model FertilityCare™ System. This policy explains what data Tessary collects, where it is stored and how it is used. ',
      'Your health data stays under your control: it lives on your device, and anything you choose to back up is encrypted before it leaves.',
    ),
  ),
  viewSection(
    'Data Stored on Your Device',
    para(
      'All of your observations, the cycles worked out from them and your settings are kept in a database inside the app on this device. ',
      'They leave the device only when you sign in to sync or when you create a share link.',
    ),
    para(`You can export everything (JSON backup or CSV) and delete everything at any time under ${DATA_MANAGEMENT}.`),
  ),
  viewSection(
    'Account & Sync (Optional)',
    para('If you create an account, the server stores:'),
    bullets(
      'Your first name and e-mail address',
      `A hash of your password (${PASSWORD_HASH}), never the password itself`,
      'Your chart data, end-to-end encrypted on your device',
    ),
    para(
      `Tessary works fully without an account. With one, your encryption key is derived from your password on your device using ${KEY_DERIVATION} (${KEY_DERIVATION_HASH}, ${KEY_DERIVATION_ITERATIONS}) and is never sent to the server, `,
      'so the people who run the server cannot read your chart.',
    ),
  ),
  viewSection(
    'Provider Sharing (Optional)',
    para(
      'A share link gives your FertilityCare Practitioner a read-only view of your synced chart. The shared copy never includes your personal notes; it does include the days you marked intercourse, which the view shows. ',
      `The chart is encrypted with a separate random ${TOKEN_SIZE} key that travels only inside the link; the server never sees it. `,
      `Links use random ${TOKEN_SIZE} tokens, expire after ${SHARE_LINK_LIFETIME} and can be revoked in Settings at any time.`,
    ),
  ),
];

function viewAnalytics(withAnalytics: boolean): ViewBlock {
  return withAnalytics
    ? para(
        `Tessary uses ${ANALYTICS_PROVIDER} for anonymous usage statistics only if you choose "Accept" ${ANALYTICS_CONSENT}. No health data is ever sent to it, and ${DESKTOP_WITHOUT_ANALYTICS}. `,
        'You can change your choice at any time on the ',
        cookiePolicy,
        ' page.',
      )
    : para(
        `This copy of Tessary has no analytics: it loads ${NO_ANALYTICS}. `,
        'The only cookie is the sign-in cookie described on the ',
        cookiePolicy,
        ' page.',
      );
}

const VIEW_AFTER_ANALYTICS: PolicySection<ViewBlock>[] = [
  viewSection(
    'Third-Party Sharing',
    para(
      'We never sell your data. Your health data is shared only when you create a provider share link yourself. Tessary uses no advertising networks and no data brokers.',
    ),
  ),
  viewSection(
    'Data Security',
    para(
      `All traffic to the server uses HTTPS. Your chart is encrypted on your device with ${CHART_CIPHER} before upload, so the server only ever stores encrypted data. `,
      `${PASSWORD_HASHING} ${TOKENS}, and the server keeps only their hashes.`,
    ),
  ),
  viewSection(
    'Data Deletion',
    para(
      `You can delete the data on this device under ${DATA_MANAGEMENT} → ${CLEAR_ALL_DATA}. Uninstalling the app or clearing the browser data for this site also removes it. `,
      'To have your data removed from the server, delete your account in Settings or write to ',
      mail,
      '.',
    ),
  ),
  viewSection('Children\u2019s Privacy', para(`${MINIMUM_AGE} and does not knowingly collect their data.`)),
  viewSection('Changes to This Policy', para('If this policy changes, the new version is posted on this page with a new effective date.')),
  viewSection('Contact', para('Questions about privacy: ', mail, '.')),
  viewSection('Trademark Notice', para({ strong: 'Independence. ' }, TRADEMARK_NOTICE)),
];

/** The in-app view's sections, in order; `withAnalytics`: this copy offers analytics. */
export function privacyViewSections(withAnalytics: boolean): PolicySection<ViewBlock>[] {
  return [...VIEW_BEFORE_ANALYTICS, viewSection('Analytics & Cookies', viewAnalytics(withAnalytics)), ...VIEW_AFTER_ANALYTICS];
}

// ---- The full policy, the stand-alone page at /privacy ----

export const POLICY_DATE = 'May 16, 2026';

export const POLICY_INTRO: PolicyRun[] = [
  'This policy covers the Tessary desktop app, the Tessary web app and the optional Tessary account service. They are published by the maker of Tessary, an independent project (“we”, “us”). Questions about this policy or your data: ',
  mail,
  '.',
];

const summary = (withAnalytics: boolean): PolicySection =>
  section('1. Summary in one paragraph', {
    tinted: [
      para(
        'Your chart lives on your device and works without an account. If you create an account, your chart is encrypted on your device before it is uploaded, with a key derived from your password that never leaves your device, so we store only data we cannot read. We store your first name, e-mail address and a password hash to run the account. A share link you create lets your practitioner read a copy of your chart without your notes. ',
        withAnalytics
          ? `${ANALYTICS_PROVIDER} runs only in the web app and only if you accept it, and never receives health data; ${DESKTOP_WITHOUT_ANALYTICS}.`
          : 'The app has no analytics or tracking of any kind.',
        ' We do not sell data and show no advertising.',
      ),
    ],
  });

const collected = (withAnalytics: boolean): PolicySection =>
  section(
    '2. Information we collect',
    subheading('2.1 Information you provide'),
    bullets(
      [
        { strong: 'Chart data' },
        ' (daily observations, notes, settings and the cycles worked out from them). Stored on your device. If you sync, the server receives it only in encrypted form.',
      ],
      [
        { strong: 'Account details' },
        `, only if you create an account: first name, e-mail address and password. The password is sent over HTTPS when you sign in or register so it can be checked; the server stores only an ${PASSWORD_HASH} hash of it.`,
      ],
      [{ strong: 'Feedback' }, ' you send from the app: your message and, if you fill them in, your name and e-mail address.'],
      [{ strong: 'E-mails' }, ' you send to us.'],
    ),
    subheading('2.2 Information collected automatically'),
    bullets(
      [
        { strong: 'Server logs' },
        ' when your device talks to the account service: time, request method, the kind of request (never its full address), response status and duration, used to keep the service running and secure. The service does not log your IP address; to limit repeated sign-in and reset attempts it keeps short-lived counters under a keyed hash of it.',
      ],
      ...withAnalyticsOnly<PolicyRun[]>(withAnalytics, [
        { strong: 'Analytics' },
        `, in the web app and only if you accept it ${ANALYTICS_CONSENT}: ${ANALYTICS_PROVIDER} receives pages viewed, device and browser type, approximate location derived from your IP address, and the cookies listed in the in-app Cookie Policy. ${capitalised(DESKTOP_WITHOUT_ANALYTICS)}.`,
      ]),
    ),
    subheading('2.3 Information we do ', { em: 'not' }, ' collect'),
    bullets(
      'Your chart in readable form: we hold only the encrypted copy, and never the key.',
      'Your personal notes in shared copies: share links never include them.',
      ...(withAnalytics
        ? ['Health data in analytics or cookies.']
        : [`Usage statistics: the app contains ${NO_ANALYTICS}.`, 'Health data in cookies.']),
      'Contacts, precise location, advertising identifiers or data from other apps.',
    ),
  );

const uses = (withAnalytics: boolean): PolicySection =>
  section(
    '3. How we use information',
    table(
      ['Purpose', 'Data used'],
      ['Charting, on your device', 'Your observations and settings (they never leave the device for this)'],
      ['Sign-in and account e-mails (verification, password reset)', 'E-mail address, first name, password hash'],
      ['Encrypted backup and sync between your devices', 'Encrypted chart data, time of the last upload'],
      ['Provider share links', 'Encrypted share copy, hash of the link token, expiry date'],
      ['Answering feedback and support requests', 'Your message, name and e-mail address if given'],
      ['Operating and securing the service', 'Server logs'],
      ...withAnalyticsOnly(withAnalytics, [
        'Improving the app (only with consent)',
        `Anonymous usage statistics from ${ANALYTICS_PROVIDER}`,
      ]),
    ),
  );

const encryption = (): PolicySection =>
  section(
    '4. End-to-end encryption details',
    bullets(
      `When you sign in, your device derives a ${TOKEN_SIZE} key from your password and a random salt with ${KEY_DERIVATION}-${KEY_DERIVATION_HASH} at ${KEY_DERIVATION_ITERATIONS}. The key is kept on your device and never sent to the server.`,
      `Before upload, your chart is sealed with ${CHART_CIPHER} (a fresh random 96-bit IV each time, 128-bit authentication tag). The server stores only this sealed text.`,
      `A share link carries its own random ${TOKEN_SIZE} key after the “#” of the link. Browsers do not send that part of an address to the server, so the server cannot open the shared copy either; the practitioner's browser decrypts it.`,
      'Because we never hold your key, we cannot recover your backed-up chart if you forget your password. The copy on your devices is not affected.',
    ),
  );

const storage = (): PolicySection =>
  section(
    '5. Storage and security',
    bullets(
      [
        "On your device, Tessary keeps its data in the app's own storage (the desktop app under ",
        { code: '~/.local/share/app.tessary.Tessary/' },
        "; the web app in the browser's storage for the site), protected by your device's own account and encryption.",
      ],
      'All traffic between the app and the service uses HTTPS.',
      `${PASSWORD_HASHING} ${TOKENS}; the server keeps only their hashes. The sign-in cookie lasts 30 days or until you sign out.`,
      'The account service can be self-hosted. If you use a server run by someone else, that operator holds the data described here and is responsible for it; your chart stays end-to-end encrypted either way.',
    ),
  );

const thirdParties = (withAnalytics: boolean): PolicySection =>
  section(
    '6. Third parties and sub-processors',
    table(
      ['Vendor', 'Purpose', 'What they receive'],
      [
        'Hosting provider of the account service',
        'Runs the server and its database',
        'The data in section 2.1 as stored (encrypted chart, account details, hashes) and server logs',
      ],
      [
        'E-mail delivery provider',
        'Sends verification and password-reset e-mails',
        "Your e-mail address, first name and the e-mail's link",
      ],
      ...withAnalyticsOnly(withAnalytics, [
        `Google LLC (${ANALYTICS_PROVIDER}), only with your consent`,
        'Anonymous usage statistics',
        'The usage data in section 2.2; never health data',
      ]),
    ),
    para(
      'The app loads no fonts, scripts or other files from other sites',
      ...withAnalyticsOnly(withAnalytics, `, except ${ANALYTICS_PROVIDER} in the web app after you accept it`),
      '.',
    ),
  );

const sharing = (): PolicySection =>
  section(
    '7. Sharing and disclosure',
    para(
      'We do not sell or rent personal data and do not share it for advertising. Your health data is shared only through provider share links you create, and only in encrypted form. We disclose information when the law requires it, and then only the data we actually hold, which for your chart is the encrypted copy.',
    ),
  );

const rights = (withAnalytics: boolean): PolicySection =>
  section(
    '8. Your rights',
    para(
      `You can export all of your data (${DATA_MANAGEMENT}), correct your name in Settings, delete the data on your device (${CLEAR_ALL_DATA}) and delete your account with everything stored on the server (Settings → Delete Account). For anything else, write to `,
      mail,
      '.',
    ),
    subheading('8.1 GDPR (European Economic Area, UK, Switzerland)'),
    para(
      'You have the right to access, rectify, erase, restrict and port your personal data and to object to its processing. Our legal bases are the performance of our agreement with you (account, sync, sharing), ',
      ...withAnalyticsOnly(withAnalytics, 'your consent (analytics, which you can withdraw at any time on the Cookie Policy page), '),
      'your explicit consent for health data you choose to sync, and our legitimate interest in operating a secure service (server logs). You may lodge a complaint with your data protection authority.',
    ),
    subheading('8.2 CCPA / CPRA (California)'),
    para(
      'You have the right to know what personal information we collect, to delete it, to correct it, and not to be discriminated against for using these rights. We do not sell or share personal information for cross-context behavioural advertising, and we use sensitive personal information only to provide the service you asked for.',
    ),
  );

const retention = (): PolicySection =>
  section(
    '9. Data retention',
    bullets(
      'Account details and your encrypted chart: until you delete your account. An account whose e-mail address is never verified is deleted after 30 days.',
      'E-mail-verification tokens: 24 hours.',
      'Password-reset tokens: 1 hour.',
      `Share-link tokens: ${SHARE_LINK_LIFETIME}, or until you revoke the link.`,
      'Sign-in cookie: 30 days, or until you sign out.',
      'Data on your device: until you clear it or remove the app.',
    ),
  );

const closing = (): PolicySection[] => [
  section(
    "10. Children's privacy",
    para(
      `${MINIMUM_AGE}, and we do not knowingly collect their personal information. If you believe a child has given us personal information, write to us and we will delete it.`,
    ),
  ),
  section(
    '11. International data transfers',
    para(
      'The account service may be hosted in a country other than yours. Where personal data is transferred across borders, we rely on the safeguards the law provides, such as standard contractual clauses. Your chart is end-to-end encrypted wherever it is stored.',
    ),
  ),
  section('12. Changes to this policy', para('If this policy changes, we post the new version on this page with a new effective date.')),
  section('13. Contact', para('Tessary, ', mail, '. Support and common questions: ', { href: '/support/', text: 'Support' }, '.')),
];

/** The full policy's numbered sections, in order; `withAnalytics`: the build has a measurement id. */
export function fullPolicySections(withAnalytics: boolean): PolicySection[] {
  return [
    summary(withAnalytics),
    collected(withAnalytics),
    uses(withAnalytics),
    encryption(),
    storage(),
    thirdParties(withAnalytics),
    sharing(),
    rights(withAnalytics),
    retention(),
    ...closing(),
  ];
}
