/**
 * The message catalogue: every text the app shows is looked up here by key.
 * Each language is its own chunk (messages/en.ts, messages/es.ts), loaded
 * once before the first paint; English is the source every other language
 * follows key for key.
 *
 * Texts hold placeholders as {name}. Plural texts are objects of
 * Intl.PluralRules categories ("one", "other", ...). Inline markup for the
 * views is written <tag>text</tag> and split by `richParts`.
 */
import type { MessageKey, Messages, PluralForms, PluralKey } from './messages/types';

export type { MessageKey, Messages, PluralForms, PluralKey } from './messages/types';

export const LANGUAGES = ['en', 'es'] as const;
export type Language = (typeof LANGUAGES)[number];
/** Her choice: a language, or whatever the system (browser) prefers. */
export type LanguageChoice = Language | 'system';

/** Each language's own name, as a language menu shows it in every language. */
export const LANGUAGE_NAMES: Readonly<Record<Language, string>> = { en: 'English', es: 'Español' };

/** The tag dates and numbers are formatted with: US forms for English, as the app always used. */
const LOCALES: Readonly<Record<Language, string>> = { en: 'en-US', es: 'es' };

export type Params = Readonly<Record<string, string | number>>;

const loaders: Readonly<Record<Language, () => Promise<{ default: Messages }>>> = {
  en: () => import('./messages/en'),
  es: () => import('./messages/es'),
};

let language: Language = 'en';
let messages: Messages | undefined;

export function isLanguage(value: unknown): value is Language {
  return (LANGUAGES as readonly unknown[]).includes(value);
}

/**
 * The first of the system's preferred languages (BCP 47 tags, best first)
 * that the app speaks, by its primary subtag; English when none is.
 */
export function detectLanguage(preferred: readonly string[]): Language {
  for (const tag of preferred) {
    const primary = tag.trim().toLowerCase().split(/[-_]/)[0];
    if (isLanguage(primary)) return primary;
  }
  return 'en';
}

/** The language of a choice: her own, or the system's. */
export function languageFor(choice: LanguageChoice, preferred: readonly string[]): Language {
  return choice === 'system' ? detectLanguage(preferred) : choice;
}

/** Installs a catalogue directly (tests and pages that bundle one). */
export function setMessages(lang: Language, catalogue: Messages): void {
  language = lang;
  messages = catalogue;
}

/** Loads a language's chunk and makes it current. */
export async function loadLanguage(lang: Language): Promise<void> {
  setMessages(lang, (await loaders[lang]()).default);
}

export function currentLanguage(): Language {
  return language;
}

/** The locale tag for `Intl` formatting in the current language. */
export function currentLocale(): string {
  return LOCALES[language];
}

function lookup(key: string): unknown {
  if (messages === undefined) throw new Error(`No message catalogue loaded (looking up ${key})`);
  const dot = key.indexOf('.');
  return (messages as Record<string, Record<string, unknown> | undefined>)[key.slice(0, dot)]?.[key.slice(dot + 1)];
}

/** Fills {name} placeholders; an unknown placeholder stays as written. */
export function fill(text: string, params: Params | undefined): string {
  if (params === undefined) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in params ? String(params[name]) : whole));
}

/** The text of a key in the current language, its placeholders filled. */
export function t(key: MessageKey, params?: Params): string {
  const text = lookup(key);
  return typeof text === 'string' ? fill(text, params) : key;
}

/** The plural form of a key for `count` (also given as {count}), its placeholders filled. */
export function tn(key: PluralKey, count: number, params?: Params): string {
  const forms = lookup(key) as PluralForms | undefined;
  if (forms === undefined) return key;
  const category = new Intl.PluralRules(currentLocale()).select(count);
  return fill(forms[category] ?? forms.other, { count, ...params });
}

/** A number in the current language's form ("1,234.5" / "1234,5"). */
export function formatNumber(value: number, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(currentLocale(), options).format(value);
}

/** A list in the current language's form ("a, b, and c" / "a, b y c"). */
export function formatList(items: readonly string[], type: 'conjunction' | 'disjunction' = 'conjunction'): string {
  return new Intl.ListFormat(currentLocale(), { type }).format(items);
}

export type RichPart = string | { tag: string; text: string };

/** Splits a text with inline <tag>text</tag> markup (not nested) into plain and tagged parts. */
export function richParts(text: string): RichPart[] {
  const parts: RichPart[] = [];
  let last = 0;
  for (const match of text.matchAll(/<(\w+)>(.*?)<\/\1>/gs)) {
    if (match.index > last) parts.push(text.slice(last, match.index));
    parts.push({ tag: match[1]!, text: match[2]! });
    last = match.index + match[0].length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return parts;
}
