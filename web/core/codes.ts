import { t, type MessageKey } from './i18n';
import type { Observation } from './records';

/**
 * A table of code → label whose labels are looked up in the catalogue each
 * time they are read, so that they follow the current language.
 */
function labelTable(keys: Readonly<Record<string, MessageKey>>): Readonly<Record<string, string>> {
  const table: Record<string, string> = {};
  for (const [code, key] of Object.entries(keys)) Object.defineProperty(table, code, { enumerable: true, get: () => t(key) });
  return Object.freeze(table);
}

export const bleedingLabels = labelTable({
  H: 'core.bleedingH',
  M: 'core.bleedingM',
  L: 'core.bleedingL',
  VL: 'core.bleedingVL',
});

export const mucusLabels = labelTable({
  '0': 'core.mucus0',
  '2': 'core.mucus2',
  '2W': 'core.mucus2W',
  '4': 'core.mucus4',
  '6': 'core.mucus6',
  '8': 'core.mucus8',
  '10': 'core.mucus10',
  '10DL': 'core.mucus10DL',
  '10SL': 'core.mucus10SL',
  '10WL': 'core.mucus10WL',
});

export const characteristicLabels = labelTable({
  C: 'core.characteristicC',
  K: 'core.characteristicK',
  L: 'core.characteristicL',
  P: 'core.characteristicP',
  G: 'core.characteristicG',
  B: 'core.characteristicB',
  Y: 'core.characteristicY',
});

export const frequencyLabels = labelTable({
  x1: 'core.frequencyX1',
  x2: 'core.frequencyX2',
  x3: 'core.frequencyX3',
  AD: 'core.frequencyAD',
});

export const bleedingCodes = Object.keys(bleedingLabels);
const BLEEDING: ReadonlySet<unknown> = new Set(bleedingCodes);
/** Flow; very light is spotting. */
const FLOW: ReadonlySet<unknown> = new Set(['H', 'M', 'L']);
const HEAVY_FLOW: ReadonlySet<unknown> = new Set(['H', 'M']);
export const nonMucusCodes: ReadonlySet<string> = new Set(['0', '2', '2W', '4']);
/** Stretch codes without mucus, then the mucus codes, each in table order. */
export const dryStretchCodes = ['0', '2', '2W', '4'];
export const mucusStretchCodes = ['6', '8', '10', '10DL', '10SL', '10WL'];
export const characteristicCodes = Object.keys(characteristicLabels);
export const frequencyCodes = Object.keys(frequencyLabels);

/** Any bleeding code, flow or spotting: the day is red. */
export const isBleedingCode = (code: unknown): boolean => BLEEDING.has(code);
/** Heavy, moderate or light flow: the day can begin a cycle. */
export const isFlowCode = (code: unknown): boolean => FLOW.has(code);
/** Heavy or moderate flow: mucus cannot be assessed, only the bleeding is recorded. */
export const isHeavyFlowCode = (code: unknown): boolean => HEAVY_FLOW.has(code);

/** Label of a code in a table, or undefined for a code not in it. */
export function labelOf(table: Readonly<Record<string, string>>, code: unknown): string | undefined {
  return typeof code === 'string' && Object.prototype.hasOwnProperty.call(table, code) ? table[code] : undefined;
}

const present = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** The text codes of a stored list; anything that is not a list reads as empty. */
const codeList = (v: unknown): string[] => (Array.isArray(v) ? v.filter(present) : []);

/** The short code text under a stamp, e.g. "L B 10KL x2"; "—" when empty. */
export function codeText(
  bleeding?: string,
  stretch?: string,
  characteristics?: readonly string[],
  frequency?: string,
  brown?: boolean,
): string {
  const parts: string[] = [];
  if (present(bleeding)) parts.push(bleeding);
  if (brown === true) parts.push('B');
  if (present(stretch)) {
    parts.push(stretch === '0' ? '0' : stretch + codeList(characteristics).join(''));
  }
  if (present(frequency)) parts.push(frequency);
  return parts.length ? parts.join(' ') : '\u2014';
}

/** A non-empty stretch code outside the non-mucus set. */
export function isMucus(stretch?: string): boolean {
  return present(stretch) && !nonMucusCodes.has(stretch);
}

export function hasMucus(o: Observation): boolean {
  return isMucus(o.mucusStretch);
}

export function isNonMucusDay(o: Observation): boolean {
  return !present(o.bleeding) && o.brown !== true && !isMucus(o.mucusStretch);
}

export function isPeakType(stretch?: string, characteristics?: readonly string[]): boolean {
  if (!present(stretch)) return false;
  const digits = /^\d+/.exec(stretch);
  if (!digits) return false;
  const chars = codeList(characteristics);
  return Number(digits[0]) >= 10 || chars.includes('K') || chars.includes('L');
}
