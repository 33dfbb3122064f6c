/**
 * The privacy texts as data: the short policy the in-app view draws, and the
 * full policy the build writes into the stand-alone page
 * (web/static/privacy/index.html). What both state is written once below.
 * No DOM here, so the build configuration can load it. The texts are in the
 * current catalogue's language; the build installs English first.
 */
import { currentLocale, formatNumber, richParts, t, type MessageKey, type Params } from '../../core/i18n';
import { CONTACT_EMAIL, trademarkNotice } from './info-links';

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

// What both texts state: the names and figures every language keeps as they are...
export const KEY_DERIVATION = 'PBKDF2';
export const KEY_DERIVATION_HASH = 'HMAC-SHA-256';
export const KEY_DERIVATION_ROUNDS = 600_000;
export const CHART_CIPHER = 'AES-256-GCM';
export const PASSWORD_HASH = 'Argon2id';
export const ANALYTICS_PROVIDER = 'Google Analytics';
export { CONTACT_EMAIL };

// ...and the stated facts in the current language.
export const shareLinkLifetime = (): string => t('privacy.factShareLinkLifetime');
export const tokenSize = (): string => t('privacy.factTokenSize');
export const keyDerivationIterations = (): string => t('privacy.factIterations', { rounds: formatNumber(KEY_DERIVATION_ROUNDS) });
export const passwordHashing = (): string => t('privacy.factPasswordHashing', { passwordHash: PASSWORD_HASH });
export const tokens = (): string => t('privacy.factTokens', { tokenSize: tokenSize() });
export const minimumAge = (): string => t('privacy.factMinimumAge');
export const dataManagement = (): string => t('privacy.factDataManagement');
export const clearAllData = (): string => t('privacy.factClearAllData');
/** Where analytics is accepted, the only way it starts. */
export const analyticsConsent = (): string => t('privacy.factAnalyticsConsent');
export const desktopWithoutAnalytics = (): string => t('privacy.factDesktopWithoutAnalytics');
export const noAnalytics = (): string => t('privacy.factNoAnalytics');

const capitalised = (text: string): string => text.charAt(0).toLocaleUpperCase(currentLocale()) + text.slice(1);

/** Every fact, as the placeholders the texts fill in. */
function facts(): Params {
  return {
    shareLinkLifetime: shareLinkLifetime(),
    tokenSize: tokenSize(),
    iterations: keyDerivationIterations(),
    passwordHashing: passwordHashing(),
    tokens: tokens(),
    minimumAge: minimumAge(),
    dataManagement: dataManagement(),
    clearAllData: clearAllData(),
    analyticsConsent: analyticsConsent(),
    desktopWithoutAnalytics: desktopWithoutAnalytics(),
    desktopWithoutAnalyticsCapitalised: capitalised(desktopWithoutAnalytics()),
    noAnalytics: noAnalytics(),
    keyDerivation: KEY_DERIVATION,
    keyDerivationHash: KEY_DERIVATION_HASH,
    cipher: CHART_CIPHER,
    passwordHash: PASSWORD_HASH,
    provider: ANALYTICS_PROVIDER,
    email: CONTACT_EMAIL,
    trademarkNotice: trademarkNotice(),
  };
}

/** A text's runs: its inline tags become bold, emphasis, code, the contact address or a link. */
function runs(key: MessageKey): PolicyRun[] {
  return richParts(t(key, facts())).map((part): PolicyRun => {
    if (typeof part === 'string') return part;
    switch (part.tag) {
      case 'b':
        return { strong: part.text };
      case 'em':
        return { em: part.text };
      case 'code':
        return { code: part.text };
      case 'mail':
        return { mail: part.text };
      case 'cookies':
        return { href: '#/cookies', text: part.text };
      case 'support':
        return { href: '/support/', text: part.text };
      default:
        return part.text;
    }
  });
}

/** A plain text, its facts filled in. */
const text = (key: MessageKey): string => t(key, facts());

/** A date as the current language writes it in full ("May 16, 2026"). */
export function fullDate(year: number, month: number, day: number): string {
  return new Intl.DateTimeFormat(currentLocale(), { year: 'numeric', month: 'long', day: 'numeric', timeZone: 'UTC' }).format(
    Date.UTC(year, month - 1, day),
  );
}

const para = (key: MessageKey): { para: PolicyRun[] } => ({ para: runs(key) });
/** Whole sentences, each its own text, as one paragraph. */
const sentences = (...keys: MessageKey[]): { para: PolicyRun[] } => ({ para: [keys.map(text).join(' ')] });
const bullets = (...keys: MessageKey[]): { bullets: PolicyRun[][] } => ({ bullets: keys.map(runs) });
const subheading = (key: MessageKey): PolicyBlock => ({ subheading: runs(key) });
const table = (head: MessageKey[], ...rows: MessageKey[][]): PolicyBlock => ({
  table: { head: head.map(text), rows: rows.map((row) => row.map(text)) },
});
const section = (heading: MessageKey, ...blocks: PolicyBlock[]): PolicySection => ({ heading: text(heading), blocks });
const viewSection = (heading: MessageKey, ...blocks: ViewBlock[]): PolicySection<ViewBlock> => ({ heading: text(heading), blocks });
/** The given parts with analytics, none without. */
const withAnalyticsOnly = <T>(withAnalytics: boolean, ...parts: T[]): T[] => (withAnalytics ? parts : []);

// ---- The in-app view, route "/privacy" ----

export const viewTitle = (): string => t('privacy.viewTitle');

/** The in-app view's sections, in order; `withAnalytics`: this copy offers analytics. */
export function privacyViewSections(withAnalytics: boolean): PolicySection<ViewBlock>[] {
  return [
    viewSection('privacy.viewOverviewHeading', para('privacy.viewOverview')),
    viewSection('privacy.viewDeviceHeading', para('privacy.viewDevice'), para('privacy.viewDeviceExport')),
    viewSection(
      'privacy.viewAccountHeading',
      para('privacy.viewAccountLead'),
      bullets('privacy.viewAccountName', 'privacy.viewAccountPassword', 'privacy.viewAccountChart'),
      para('privacy.viewAccountKey'),
    ),
    viewSection('privacy.viewSharingHeading', para('privacy.viewSharing')),
    viewSection('privacy.viewAnalyticsHeading', para(withAnalytics ? 'privacy.viewAnalytics' : 'privacy.viewNoAnalytics')),
    viewSection('privacy.viewThirdPartyHeading', para('privacy.viewThirdParty')),
    viewSection('privacy.viewSecurityHeading', para('privacy.viewSecurity')),
    viewSection('privacy.viewDeletionHeading', para('privacy.viewDeletion')),
    viewSection('privacy.viewChildrenHeading', para('privacy.viewChildren')),
    viewSection('privacy.viewChangesHeading', para('privacy.viewChanges')),
    viewSection('privacy.viewContactHeading', para('privacy.viewContact')),
    viewSection('privacy.viewTrademarkHeading', para('privacy.viewTrademark')),
  ];
}

// ---- The full policy, the stand-alone page at /privacy ----

export const policyDateLine = (): PolicyRun[] =>
  richParts(t('privacy.policyEffectiveDate', { date: fullDate(2026, 5, 16) })).map((part) =>
    typeof part === 'string' ? part : { strong: part.text },
  );
export const policyIntro = (): PolicyRun[] => runs('privacy.policyIntro');

const summary = (withAnalytics: boolean): PolicySection =>
  section('privacy.policySummaryHeading', {
    tinted: [
      sentences(
        'privacy.policySummary',
        withAnalytics ? 'privacy.policySummaryAnalytics' : 'privacy.policySummaryNoAnalytics',
        'privacy.policySummaryNoSale',
      ),
    ],
  });

const collected = (withAnalytics: boolean): PolicySection =>
  section(
    'privacy.policyCollectedHeading',
    subheading('privacy.policyProvidedHeading'),
    bullets('privacy.policyChartData', 'privacy.policyAccountDetails', 'privacy.policyFeedback', 'privacy.policyEmails'),
    subheading('privacy.policyAutomaticHeading'),
    bullets('privacy.policyServerLogs', ...withAnalyticsOnly<MessageKey>(withAnalytics, 'privacy.policyAnalytics')),
    subheading('privacy.policyNotCollectedHeading'),
    bullets(
      'privacy.policyNotChart',
      'privacy.policyNotNotes',
      ...(withAnalytics
        ? (['privacy.policyNotHealthAnalytics'] as const)
        : (['privacy.policyNotUsage', 'privacy.policyNotHealthCookies'] as const)),
      'privacy.policyNotOther',
    ),
  );

const uses = (withAnalytics: boolean): PolicySection =>
  section(
    'privacy.policyUsesHeading',
    table(
      ['privacy.policyPurpose', 'privacy.policyDataUsed'],
      ['privacy.policyUseCharting', 'privacy.policyUseChartingData'],
      ['privacy.policyUseAccount', 'privacy.policyUseAccountData'],
      ['privacy.policyUseSync', 'privacy.policyUseSyncData'],
      ['privacy.policyUseSharing', 'privacy.policyUseSharingData'],
      ['privacy.policyUseFeedback', 'privacy.policyUseFeedbackData'],
      ['privacy.policyUseOperating', 'privacy.policyUseOperatingData'],
      ...withAnalyticsOnly<MessageKey[]>(withAnalytics, ['privacy.policyUseImproving', 'privacy.policyUseImprovingData']),
    ),
  );

const encryption = (): PolicySection =>
  section(
    'privacy.policyEncryptionHeading',
    bullets(
      'privacy.policyEncryptionKey',
      'privacy.policyEncryptionSeal',
      'privacy.policyEncryptionShare',
      'privacy.policyEncryptionRecovery',
    ),
  );

const storage = (): PolicySection =>
  section(
    'privacy.policyStorageHeading',
    bullets('privacy.policyStorageDevice', 'privacy.policyStorageHttps', 'privacy.policyStorageTokens', 'privacy.policyStorageSelfHosted'),
  );

const thirdParties = (withAnalytics: boolean): PolicySection =>
  section(
    'privacy.policyVendorsHeading',
    table(
      ['privacy.policyVendor', 'privacy.policyPurpose', 'privacy.policyVendorReceives'],
      ['privacy.policyVendorHosting', 'privacy.policyVendorHostingPurpose', 'privacy.policyVendorHostingReceives'],
      ['privacy.policyVendorMail', 'privacy.policyVendorMailPurpose', 'privacy.policyVendorMailReceives'],
      ...withAnalyticsOnly<MessageKey[]>(withAnalytics, [
        'privacy.policyVendorAnalytics',
        'privacy.policyVendorAnalyticsPurpose',
        'privacy.policyVendorAnalyticsReceives',
      ]),
    ),
    para(withAnalytics ? 'privacy.policyVendorsFilesAnalytics' : 'privacy.policyVendorsFiles'),
  );

const sharing = (): PolicySection => section('privacy.policySharingHeading', para('privacy.policySharing'));

const rights = (withAnalytics: boolean): PolicySection =>
  section(
    'privacy.policyRightsHeading',
    para('privacy.policyRights'),
    subheading('privacy.policyGdprHeading'),
    para(withAnalytics ? 'privacy.policyGdprAnalytics' : 'privacy.policyGdpr'),
    subheading('privacy.policyCcpaHeading'),
    para('privacy.policyCcpa'),
  );

const retention = (): PolicySection =>
  section(
    'privacy.policyRetentionHeading',
    bullets(
      'privacy.policyRetainAccount',
      'privacy.policyRetainVerification',
      'privacy.policyRetainReset',
      'privacy.policyRetainShare',
      'privacy.policyRetainCookie',
      'privacy.policyRetainDevice',
    ),
  );

const closing = (): PolicySection[] => [
  section('privacy.policyChildrenHeading', para('privacy.policyChildren')),
  section('privacy.policyTransfersHeading', para('privacy.policyTransfers')),
  section('privacy.policyChangesHeading', para('privacy.policyChanges')),
  section('privacy.policyContactHeading', para('privacy.policyContact')),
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
