import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { checkMessages } from './check-messages.mjs';

/** A catalogue folder with one file, "a.json", per language. */
function catalogue(en: object, es: object): string {
  const root = mkdtempSync(join(tmpdir(), 'messages-'));
  for (const [lang, texts] of [
    ['en', en],
    ['es', es],
  ] as const) {
    mkdirSync(join(root, lang));
    writeFileSync(join(root, lang, 'a.json'), JSON.stringify(texts));
  }
  return root;
}

describe('the catalogue check', () => {
  it.each([
    ['matching', { k: 'Hi {name}' }, { k: 'Hola {name}' }, []],
    ['a key only in English', { k: 'x', only: 'y' }, { k: 'x' }, ['es/a.json lacks only']],
    ['a key only in Spanish', { k: 'x' }, { k: 'x', extra: 'y' }, ['en/a.json lacks extra (only in es)']],
    ['a lost placeholder', { k: '{n} days' }, { k: 'días' }, ["es/a.json k: placeholders or tags none differ from en's {n}"]],
    [
      'a renamed tag',
      { k: 'See <link>it</link>' },
      { k: 'Ver <a>eso</a>' },
      ["es/a.json k: placeholders or tags <a> differ from en's <link>"],
    ],
    ['plural against plain', { k: { one: 'a day', other: '{count} days' } }, { k: 'días' }, ['es/a.json k: plural forms in en']],
    ['a plural form without {count}', { k: { one: 'a day', other: '{count} days' } }, { k: { one: 'un día', other: '{count} días' } }, []],
    ['an empty text', { k: 'x' }, { k: ' ' }, ['es/a.json k: empty text']],
  ])('%s', (_, en, es, problems) => {
    expect(checkMessages(catalogue(en, es))).toEqual(problems);
  });

  it('passes on the app catalogue', () => {
    expect(checkMessages(join(import.meta.dirname, '../web/core/messages'))).toEqual([]);
  });
});
