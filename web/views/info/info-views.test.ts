// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, test, vi } from 'vitest';
import { PBKDF2_ITERATIONS } from '../../account/crypto';
import { setMessages, type Language } from '../../core/i18n';
import english from '../../core/messages/en';
import spanish from '../../core/messages/es';
import { GUIDE_SOURCES } from './guide-sources';
import { renderCookiesView } from './info-cookies';
import { renderGuideView } from './info-guide';
import { CONTACT_EMAIL, FERTILITYCARE_URL, ISSUES_URL, SOURCE_URL } from './info-links';
import { renderPrivacyView } from './info-privacy';
import { renderTermsView } from './info-terms';
import { fillPrivacyPage } from './privacy-page';
import * as facts from './privacy-policy';

const render = (fn: (c: HTMLElement) => void): HTMLElement => {
  const container = document.createElement('main');
  container.append(document.createElement('p'));
  fn(container);
  return container;
};
const text = (els: Iterable<Element>): string[] => [...els].map((e) => e.textContent ?? '');
const catalogues = { en: english, es: spanish } as const;
const ANALYTICS = { id: 'G-TEST123456', loader: 'https://tag.invalid/gtag/js' };

/** Fresh view modules for a build's analytics, their catalogue installed. */
async function freshModules(analytics: typeof ANALYTICS | null, lang: Language = 'en'): Promise<void> {
  vi.stubGlobal('__TESSARY_ANALYTICS__', analytics);
  vi.resetModules();
  (await import('../../core/i18n')).setMessages(lang, catalogues[lang]);
}

/** The figures a text states, without their digit grouping ("600,000" and "600.000" alike), sorted: word order differs by language. */
const statedFigures = (text: string): string[] =>
  [...text.matchAll(/\d+(?:[.,\u00a0\u202f]\d{3})*(?!\d)/g)].map((m) => m[0].replace(/\D/g, '')).sort();
/** How often a text names each algorithm, service and address that every language keeps as it is. */
const statedNames = (text: string): Record<string, number> =>
  Object.fromEntries(
    [
      facts.KEY_DERIVATION,
      facts.KEY_DERIVATION_HASH,
      facts.CHART_CIPHER,
      facts.PASSWORD_HASH,
      facts.ANALYTICS_PROVIDER,
      facts.CONTACT_EMAIL,
      'HTTPS',
    ].map((name) => [name, text.split(name).length - 1]),
  );

describe('information views', () => {
  test.each([
    [
      'privacy',
      renderPrivacyView,
      'Privacy Policy',
      'Effective date: March 21, 2026',
      [
        'Overview',
        'Data Stored on Your Device',
        'Account & Sync (Optional)',
        'Provider Sharing (Optional)',
        'Analytics & Cookies',
        'Third-Party Sharing',
        'Data Security',
        'Data Deletion',
        'Children’s Privacy',
        'Changes to This Policy',
        'Contact',
        'Trademark Notice',
      ],
    ],
    [
      'terms',
      renderTermsView,
      'Terms of Use',
      'Effective date: March 29, 2026',
      [
        'Acceptance of Terms',
        'Description of Service',
        'Not Medical Advice',
        'User Accounts',
        'Data & Privacy',
        'Acceptable Use',
        'Intellectual Property & Trademarks',
        'Disclaimer of Warranties',
        'Limitation of Liability',
        'Termination',
        'Changes to These Terms',
        'Contact',
      ],
    ],
    [
      'cookies',
      renderCookiesView,
      'Cookie Policy',
      'Effective date: March 29, 2026',
      ['What Are Cookies?', 'Cookies We Use', 'Local Storage', 'How to Manage Cookies', 'No Health Data in Cookies', 'Contact'],
    ],
  ])('%s: replaces the content with one card of title, date and sections, then the back button', (_name, fn, title, date, sections) => {
    const c = render(fn);
    expect(c.children).toHaveLength(2);
    const [card, back] = [...c.children] as HTMLElement[];
    expect(card!.querySelector('h2')!.textContent).toBe(title);
    expect(card!.querySelector('.info-date')!.textContent).toBe(date);
    expect(text(card!.querySelectorAll('.section-label'))).toEqual(sections);
    expect(back!.textContent).toBe('Back to Settings');
    expect(back!.className).toBe('btn btn-secondary btn-block info-back');
    expect(card!.querySelector(`a[href="mailto:${CONTACT_EMAIL}"]`)).not.toBeNull();
  });

  test('the texts state what the service really does', () => {
    const privacy = render(renderPrivacyView).textContent ?? '';
    for (const fact of ['Argon2id', 'PBKDF2', '600,000 iterations', 'AES-256-GCM', '90 days', '256-bit']) expect(privacy).toContain(fact);
    expect(privacy).not.toMatch(/bcrypt/i);
    const cookies = render(renderCookiesView).textContent ?? '';
    expect(cookies).toContain('30 days');
  });

  test.each([
    ['without a measurement id', null, [], 'This copy of Tessary has no analytics'],
    ['with one', ANALYTICS, ['Accept Analytics', 'Decline Analytics'], 'Tessary uses Google Analytics'],
  ])('a build %s: the cookie and privacy texts say what it does', async (_name, analytics, buttons, privacyText) => {
    await freshModules(analytics);
    try {
      const cookiesView = (await import('./info-cookies')).renderCookiesView;
      const privacyView = (await import('./info-privacy')).renderPrivacyView;
      const cookies = render(cookiesView);
      expect(text(cookies.querySelectorAll('.info-consent-actions button'))).toEqual(buttons);
      expect(cookies.textContent).toContain(analytics ? '_gid' : 'no analytics or tracking script');
      expect(cookies.textContent?.includes('Google Analytics')).toBe(analytics !== null);
      expect(render(privacyView).textContent).toContain(privacyText);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  test.each([
    ['guide', renderGuideView],
    ['terms', renderTermsView],
    ['cookies', renderCookiesView],
    ['privacy', renderPrivacyView],
  ])('%s in Spanish: the same figures, names and addresses as in English, and no English left in the headings', (_name, fn) => {
    const english = render(fn);
    setMessages('es', spanish);
    try {
      const es = render(fn);
      expect(statedFigures(es.textContent ?? '')).toEqual(statedFigures(english.textContent ?? ''));
      expect(statedNames(es.textContent ?? '')).toEqual(statedNames(english.textContent ?? ''));
      expect([...es.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(
        [...english.querySelectorAll('a')].map((a) => a.getAttribute('href')),
      );
      const headings = (c: HTMLElement): string[] => text(c.querySelectorAll('h2, .section-label, button'));
      expect(headings(es).filter((heading, i) => heading === headings(english)[i])).toEqual([]);
    } finally {
      setMessages('en', catalogues.en);
    }
  });

  test('the guide: sections in order, stamp table, twenty outside sources opening in a new window', () => {
    const c = render(renderGuideView);
    expect(c.querySelector('h2')!.textContent).toBe('Creighton Model FertilityCare™ System Guide');
    expect(text(c.querySelectorAll('.section-label'))).toEqual([
      'Overview',
      'Daily Observation',
      'Bleeding Codes',
      'Vulvar Observations (Non-Mucus)',
      'Cervical Mucus Codes',
      'Peak-Type vs. Non-Peak-Type Mucus',
      'Mucus Characteristics',
      'Frequency',
      'Color-Coded Stamps',
      'The Peak Day',
      'Post-Peak Count',
      'Observation Code Examples',
      'Important Reminder',
      'Sources',
    ]);
    expect(text(c.querySelectorAll('.guide-stamps tr td:nth-child(2)'))).toEqual(['Red', 'Green', 'White', 'Yellow']);
    expect(c.querySelector('.guide-quote')!.textContent).toBe(
      'The last day of any mucus discharge that is clear (K), stretchy (10), or has the sensation of lubrication (L).',
    );
    const sources = [...c.querySelectorAll<HTMLAnchorElement>('.guide-sources li a')];
    expect(sources).toHaveLength(20);
    expect(new Set(GUIDE_SOURCES.map((s) => s.url)).size).toBe(20);
    for (const a of [...sources, ...c.querySelectorAll<HTMLAnchorElement>('a[href^="http"]')]) {
      expect(a.getAttribute('href')).toMatch(/^https:\/\//);
      expect(a.target).toBe('_blank');
      expect(a.rel).toBe('noopener noreferrer');
    }
    expect(c.querySelector(`.info-section a[href="${FERTILITYCARE_URL}"]`)).not.toBeNull();
  });
});

describe('stand-alone pages', () => {
  const source = (name: string): string => readFileSync(resolve(import.meta.dirname, '../../static', name, 'index.html'), 'utf8');
  // The privacy page as built: the full policy written in.
  const page = (name: string, withAnalytics = false): string =>
    name === 'privacy' ? fillPrivacyPage(source(name), withAnalytics) : source(name);
  // The test DOM would try to fetch the style sheet; it is checked on the text instead.
  const parse = (html: string): Document => new DOMParser().parseFromString(html.replace(/<link rel="stylesheet"[^>]*>/g, ''), 'text/html');

  test.each([
    ['support', 'Support — Tessary', 'Support'],
    ['privacy', 'Privacy Policy — Tessary', 'Privacy Policy — Tessary'],
    ['acknowledgments', 'Acknowledgments — Tessary', 'Acknowledgments'],
  ])('%s: a plain English document without script, with the shared style sheet, favicons and the way back', (name, title, heading) => {
    const html = page(name);
    const doc = parse(html);
    expect(doc.documentElement.lang).toBe('en');
    expect(doc.title).toBe(title);
    expect(doc.querySelector('h1')!.textContent).toBe(heading);
    expect(doc.querySelectorAll('script')).toHaveLength(0);
    expect(html).not.toMatch(/\son[a-z]+=/i);
    expect(html.match(/<link rel="stylesheet"[^>]*>/g)).toEqual(['<link rel="stylesheet" href="/styles/pages.css" />']);
    expect(doc.querySelector('link[rel="icon"][type="image/svg+xml"]')!.getAttribute('href')).toBe('/favicon.svg');
    const nav = doc.querySelector('.top-nav a')!;
    expect([nav.getAttribute('href'), nav.textContent]).toEqual(['/', '← Tessary']);
    expect(doc.querySelector('footer')).not.toBeNull();
    // The maker's addresses match the app's.
    for (const a of doc.querySelectorAll('a[href^="mailto:"]'))
      expect(a.getAttribute('href')).toMatch(new RegExp(`^mailto:${CONTACT_EMAIL}(\\?|$)`));
    for (const a of doc.querySelectorAll('a[href*="github.com"]')) expect([SOURCE_URL, ISSUES_URL]).toContain(a.getAttribute('href'));
  });

  test('support lists the eleven questions, with the deletion entry anchored', () => {
    const doc = parse(page('support'));
    expect(doc.querySelectorAll('details > summary')).toHaveLength(11);
    expect(doc.querySelector('details#delete > summary')!.textContent).toBe('How do I delete my Tessary account and data?');
  });

  test('privacy carries the numbered sections and the retention periods', () => {
    const doc = parse(page('privacy'));
    expect(text(doc.querySelectorAll('h2')).map((h) => h.split('.')[0])).toEqual([
      '1',
      '2',
      '3',
      '4',
      '5',
      '6',
      '7',
      '8',
      '9',
      '10',
      '11',
      '12',
      '13',
    ]);
    expect(doc.querySelector('h3:nth-of-type(3)')!.innerHTML).toContain('<em>not</em>');
    for (const fact of ['24 hours', '1 hour', '90 days', 'Argon2id', '600,000']) expect(doc.body.textContent).toContain(fact);
  });

  describe('the privacy page and the in-app view state the same facts, in each language', () => {
    const modes = ['without analytics', 'with analytics'] as const;
    type Mode = (typeof modes)[number];
    const languages = ['en', 'es'] as const;
    const texts = {} as Record<Language, Record<Mode, { page: string; view: string; html: string }>>;
    beforeAll(async () => {
      for (const lang of languages) {
        texts[lang] = {} as Record<Mode, { page: string; view: string; html: string }>;
        for (const mode of modes) {
          const withAnalytics = mode === 'with analytics';
          await freshModules(withAnalytics ? ANALYTICS : null, lang);
          setMessages(lang, catalogues[lang]);
          try {
            const view = render((await import('./info-privacy')).renderPrivacyView).querySelector('.info-card')!;
            const html = page('privacy', withAnalytics);
            texts[lang][mode] = { html, page: parse(html).querySelector('main')!.textContent ?? '', view: view.textContent ?? '' };
          } finally {
            vi.unstubAllGlobals();
            setMessages('en', english);
          }
        }
      }
    });

    const both = modes;
    test.each([
      ['contact address', (): string => facts.CONTACT_EMAIL, both],
      ['share-link lifetime', facts.shareLinkLifetime, both],
      ['key and token size', facts.tokenSize, both],
      ['key derivation', (): string => facts.KEY_DERIVATION, both],
      ['key derivation hash', (): string => facts.KEY_DERIVATION_HASH, both],
      ['key derivation rounds', facts.keyDerivationIterations, both],
      ['chart cipher', (): string => facts.CHART_CIPHER, both],
      ['password hashing', facts.passwordHashing, both],
      ['server tokens', facts.tokens, both],
      ['minimum age', facts.minimumAge, both],
      ['export and deletion place', facts.dataManagement, both],
      ['clearing the device', facts.clearAllData, both],
      ['analytics provider', (): string => facts.ANALYTICS_PROVIDER, ['with analytics']],
      ['analytics consent', facts.analyticsConsent, ['with analytics']],
      ['no analytics on the desktop', facts.desktopWithoutAnalytics, ['with analytics']],
      ['no analytics at all', facts.noAnalytics, ['without analytics']],
    ] as const)('%s: in both texts exactly where the build says so', (_name, factOf, statedIn) => {
      for (const lang of languages) {
        setMessages(lang, catalogues[lang]);
        const fact = factOf();
        setMessages('en', english);
        for (const mode of modes) {
          const stated = (statedIn as readonly Mode[]).includes(mode);
          const { page, view } = texts[lang][mode];
          expect([lang, mode, page.includes(fact), view.includes(fact)]).toEqual([lang, mode, stated, stated]);
        }
      }
    });

    test.each(modes)('%s: the Spanish texts carry the same figures, names and address as the English', (mode) => {
      for (const which of ['page', 'view'] as const) {
        const [en, es] = [texts.en[mode][which], texts.es[mode][which]];
        expect([which, statedFigures(es)]).toEqual([which, statedFigures(en)]);
        expect([which, statedNames(es)]).toEqual([which, statedNames(en)]);
      }
    });

    test('each page is a plain document, and the stated rounds are the ones the key derivation uses', () => {
      for (const mode of modes) {
        expect(texts.en[mode].html).not.toMatch(/<script/i);
        const main = parse(texts.en[mode].html).querySelector('main')!;
        expect(main.innerHTML).not.toContain('<!--');
        expect(main.querySelectorAll('h2')).toHaveLength(13);
      }
      expect(facts.KEY_DERIVATION_ROUNDS).toBe(PBKDF2_ITERATIONS);
      expect(facts.keyDerivationIterations()).toBe(`${PBKDF2_ITERATIONS.toLocaleString('en-US')} iterations`);
    });
  });
});
