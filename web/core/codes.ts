import type { Observation } from './records';

export const bleedingLabels: Readonly<Record<string, string>> = {
  H: 'Heavy',
  M: 'Moderate',
  L: 'Light',
  VL: 'Very Light',
};

export const mucusLabels: Readonly<Record<string, string>> = {
  '0': 'Dry',
  '2': 'Damp',
  '2W': 'Wet',
  '4': 'Shiny',
  '6': 'Sticky (\u00BC")',
  '8': 'Tacky (\u00BD")',
  '10': 'Stretchy (1"+)',
  '10DL': 'Damp / Lubricative',
  '10SL': 'Shiny / Lubricative',
  '10WL': 'Wet / Lubricative',
};

export const characteristicLabels: Readonly<Record<string, string>> = {
  C: 'Cloudy',
  K: 'Clear',
  L: 'Lubricative',
  P: 'Pasty',
  G: 'Gummy',
  B: 'Brown',
  Y: 'Yellow',
};

export const frequencyLabels: Readonly<Record<string, string>> = {
  x1: 'Once',
  x2: 'Twice',
  x3: 'Three+',
  AD: 'All Day',
};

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
