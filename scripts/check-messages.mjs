#!/usr/bin/env node
// Fails when the message catalogues disagree: a file or key in one language
// and not the other, a plain text in one and plural forms in the other, or
// a text whose {placeholders} or <tags> differ from English.
// Usage: check-messages.mjs [messages folder]
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const SOURCE = 'en';

/** The placeholders and inline tags of a text. */
function marks(text) {
  return new Set([...text.matchAll(/\{(\w+)\}|<\/?(\w+)>/g)].map((m) => (m[1] ? `{${m[1]}}` : `<${m[2]}>`)));
}

/** The texts of a catalogue entry: one for a plain text, one per plural form. */
function texts(value) {
  return typeof value === 'string' ? [value] : Object.values(value);
}

/**
 * Why one entry of another language does not match English's. A plain text
 * has English's marks exactly; a plural form uses only marks English's forms
 * use (a "one" form may leave out {count}).
 */
function compareEntry(where, source, other) {
  if (typeof source !== typeof other || other === null)
    return [`${where}: ${typeof source === 'string' ? 'a plain text' : 'plural forms'} in ${SOURCE}`];
  if (typeof source === 'object' && typeof other.other !== 'string') return [`${where}: plural forms need "other"`];
  const expected = new Set(texts(source).flatMap((text) => [...marks(text)]));
  const problems = [];
  for (const text of texts(other)) {
    if (typeof text !== 'string' || text.trim() === '') {
      problems.push(`${where}: empty text`);
      continue;
    }
    const found = marks(text);
    const fits = [...found].every((m) => expected.has(m)) && (typeof source === 'object' || found.size === expected.size);
    if (!fits)
      problems.push(
        `${where}: placeholders or tags ${[...found].join(' ') || 'none'} differ from ${SOURCE}'s ${[...expected].join(' ') || 'none'}`,
      );
  }
  return problems;
}

export function checkMessages(folder) {
  const languages = readdirSync(folder, { withFileTypes: true })
    .filter((e) => e.isDirectory())
    .map((e) => e.name);
  const filesOf = (lang) =>
    readdirSync(join(folder, lang))
      .filter((f) => f.endsWith('.json'))
      .sort();
  const read = (lang, file) => JSON.parse(readFileSync(join(folder, lang, file), 'utf8'));
  const problems = [];
  for (const lang of languages.filter((l) => l !== SOURCE)) {
    const files = new Set([...filesOf(SOURCE), ...filesOf(lang)]);
    for (const file of files) {
      let source, other;
      try {
        [source, other] = [read(SOURCE, file), read(lang, file)];
      } catch (error) {
        problems.push(`${file}: ${error.message}`);
        continue;
      }
      for (const key of Object.keys(source)) {
        if (!(key in other)) problems.push(`${lang}/${file} lacks ${key}`);
        else problems.push(...compareEntry(`${lang}/${file} ${key}`, source[key], other[key]));
      }
      for (const key of Object.keys(other)) if (!(key in source)) problems.push(`${SOURCE}/${file} lacks ${key} (only in ${lang})`);
    }
  }
  return problems;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const problems = checkMessages(resolve(process.argv[2] ?? 'web/core/messages'));
  for (const problem of problems) console.error(problem);
  if (problems.length > 0) process.exit(1);
  console.log('Every key is in every language, with the same placeholders.');
}
