import { afterAll, describe, expect, it } from 'vitest';
import { leadingBlanks, longDateLabel, monthLabel, shortDateLabel, weekdayLabels } from './dates';
import { detectLanguage, fill, formatList, formatNumber, loadLanguage, richParts, setMessages, tn, type Messages } from './i18n';
import english from './messages/en';

describe('the language of the system', () => {
  it.each([
    [['es-MX', 'en-US'], 'es'],
    [['fr-FR', 'ES'], 'es'],
    [['de', 'fr'], 'en'],
    [['en_GB'], 'en'],
    [['es_ES.UTF-8'], 'es'],
    [[], 'en'],
  ] as const)('%j speaks %s', (preferred, expected) => {
    expect(detectLanguage(preferred)).toBe(expected);
  });
});

describe('filling and splitting texts', () => {
  it.each([
    ['Hello {name}', { name: 'Ana' }, 'Hello Ana'],
    ['{count} of {count}', { count: 3 }, '3 of 3'],
    ['Keep {unknown}', { name: 'x' }, 'Keep {unknown}'],
    ['No placeholders', undefined, 'No placeholders'],
  ] as const)('%s', (text, params, expected) => {
    expect(fill(text, params)).toBe(expected);
  });

  it.each([
    ['Read the <link>policy</link>.', ['Read the ', { tag: 'link', text: 'policy' }, '.']],
    ['<b>All</b> of it', [{ tag: 'b', text: 'All' }, ' of it']],
    ['Plain', ['Plain']],
    ['<a>one</b> stays', ['<a>one</b> stays']],
  ] as const)('%s', (text, parts) => {
    expect(richParts(text)).toEqual(parts);
  });
});

describe('the Spanish forms', () => {
  afterAll(() => setMessages('en', english as Messages));
  const plural = { core: { days: { one: 'un día', other: '{count} días' } } } as unknown as Messages;

  it('dates, numbers, lists and plurals follow the language', async () => {
    await loadLanguage('es');
    expect(longDateLabel('2027-03-04', 2027)).toBe('jueves, 4 de marzo');
    expect(monthLabel(2025, 0)).toBe('Enero de 2025');
    expect(shortDateLabel('2025-01-05')).toBe('5 ene');
    expect([weekdayLabels()[0], leadingBlanks(2025, 0)]).toEqual(['lun', 2]); // weeks start on Monday; 1 Jan 2025 is a Wednesday
    expect(formatNumber(1234.5)).toBe('1234,5');
    expect(formatList(['a', 'b', 'c'])).toBe('a, b y c');
    setMessages('es', plural);
    expect([1, 2].map((n) => tn('core.days' as never, n))).toEqual(['un día', '2 días']);
  });

  it('English keeps its US forms', async () => {
    await loadLanguage('en');
    expect(longDateLabel('2027-03-04', 2026)).toBe('Thursday, March 4, 2027');
    expect([weekdayLabels()[0], leadingBlanks(2025, 0)]).toEqual(['Sun', 3]);
    expect(formatNumber(1234.5)).toBe('1,234.5');
    expect(formatList(['a', 'b', 'c'])).toBe('a, b, and c');
  });
});
