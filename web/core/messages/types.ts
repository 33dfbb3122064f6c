// The shape of a catalogue, taken from the English one.
import type english from './en';

type Catalogue = typeof english;
type Namespace = keyof Catalogue & string;
export type PluralForms = Partial<Record<Intl.LDMLPluralRule, string>> & { other: string };

type KeysWhere<Value> = {
  [N in Namespace]: { [K in keyof Catalogue[N] & string]: Catalogue[N][K] extends Value ? `${N}.${K}` : never }[keyof Catalogue[N] &
    string];
}[Namespace];

/** A key whose text is a single string. */
export type MessageKey = KeysWhere<string>;
/** A key whose text has plural forms. */
export type PluralKey = Exclude<KeysWhere<object>, MessageKey>;
/** What every language's catalogue must hold: the English keys, strings where English has strings. */
export type Messages = { [N in Namespace]: { [K in keyof Catalogue[N]]: Catalogue[N][K] extends string ? string : PluralForms } };
