import { hasMucus, isBleedingCode, isNonMucusDay } from './codes';
import { t, type MessageKey } from './i18n';
import type { LocalDate, Observation } from './records';

export type StampKind =
  | 'green'
  | 'greenBaby'
  | 'greenBaby1'
  | 'greenBaby2'
  | 'greenBaby3'
  | 'red'
  | 'white'
  | 'whiteBaby'
  | 'whiteBabyP'
  | 'whiteBaby1'
  | 'whiteBaby2'
  | 'whiteBaby3'
  | 'yellow'
  | 'yellowBaby'
  | 'yellowBaby1'
  | 'yellowBaby2'
  | 'yellowBaby3';

/** One of five shapes: empty, fertile window, Peak Day, count day, past the window. */
export interface StampContext {
  peakDay?: LocalDate;
  postPeakCount?: 1 | 2 | 3;
  pastPostPeakWindow?: true;
  inFertileWindow?: true;
}

const CHICK = '\u{1F423}';

const SYMBOLS: Readonly<Record<StampKind, string>> = {
  green: '',
  greenBaby: CHICK,
  greenBaby1: '1',
  greenBaby2: '2',
  greenBaby3: '3',
  red: '',
  white: '',
  whiteBaby: CHICK,
  whiteBabyP: 'P',
  whiteBaby1: '1',
  whiteBaby2: '2',
  whiteBaby3: '3',
  yellow: '',
  yellowBaby: CHICK,
  yellowBaby1: '1',
  yellowBaby2: '2',
  yellowBaby3: '3',
};

/** Each kind as the app shows it in words (catalogue keys); the CSV keeps the identifiers. */
const NAMES: Readonly<Record<StampKind, MessageKey>> = {
  green: 'core.stampGreen',
  greenBaby: 'core.stampGreenBaby',
  greenBaby1: 'core.stampGreenBaby1',
  greenBaby2: 'core.stampGreenBaby2',
  greenBaby3: 'core.stampGreenBaby3',
  red: 'core.stampRed',
  white: 'core.stampWhite',
  whiteBaby: 'core.stampWhiteBaby',
  whiteBabyP: 'core.stampWhiteBabyP',
  whiteBaby1: 'core.stampWhiteBaby1',
  whiteBaby2: 'core.stampWhiteBaby2',
  whiteBaby3: 'core.stampWhiteBaby3',
  yellow: 'core.stampYellow',
  yellowBaby: 'core.stampYellowBaby',
  yellowBaby1: 'core.stampYellowBaby1',
  yellowBaby2: 'core.stampYellowBaby2',
  yellowBaby3: 'core.stampYellowBaby3',
};

/** Each kind within a sentence, e.g. "white with baby, 2nd day after Peak". */
const WORDS: Readonly<Record<StampKind, MessageKey>> = {
  green: 'core.stampWordsGreen',
  greenBaby: 'core.stampWordsGreenBaby',
  greenBaby1: 'core.stampWordsGreenBaby1',
  greenBaby2: 'core.stampWordsGreenBaby2',
  greenBaby3: 'core.stampWordsGreenBaby3',
  red: 'core.stampWordsRed',
  white: 'core.stampWordsWhite',
  whiteBaby: 'core.stampWordsWhiteBaby',
  whiteBabyP: 'core.stampWordsWhiteBabyP',
  whiteBaby1: 'core.stampWordsWhiteBaby1',
  whiteBaby2: 'core.stampWordsWhiteBaby2',
  whiteBaby3: 'core.stampWordsWhiteBaby3',
  yellow: 'core.stampWordsYellow',
  yellowBaby: 'core.stampWordsYellowBaby',
  yellowBaby1: 'core.stampWordsYellowBaby1',
  yellowBaby2: 'core.stampWordsYellowBaby2',
  yellowBaby3: 'core.stampWordsYellowBaby3',
};

/** Every stamp kind, in table order. */
export const STAMP_KINDS = Object.keys(SYMBOLS) as StampKind[];

export function isStampKind(kind: unknown): kind is StampKind {
  return typeof kind === 'string' && Object.prototype.hasOwnProperty.call(SYMBOLS, kind);
}

/**
 * The day's stamp from its observation and cycle context. An override value
 * outside the kinds (only possible through imported data) is returned as is.
 */
export function chooseStamp(observation: Observation, context?: StampContext): string {
  const ctx = context ?? {};
  if (observation.isPeakDay === true) return 'whiteBabyP';
  const n = ctx.postPeakCount;
  const override = typeof observation.stampOverride === 'string' ? observation.stampOverride : '';
  if (n === 1 || n === 2 || n === 3) {
    if (override === 'yellow' || override === 'yellowBaby') return `yellowBaby${n}`;
    return hasMucus(observation) ? `whiteBaby${n}` : `greenBaby${n}`;
  }
  if (override !== '') return override;
  if (isBleedingCode(observation.bleeding) || observation.brown === true) return 'red';
  if (hasMucus(observation)) return ctx.pastPostPeakWindow === true ? 'white' : 'whiteBaby';
  if (isNonMucusDay(observation) && ctx.inFertileWindow === true) return 'greenBaby';
  return 'green';
}

/** "🐣", "P", "1"-"3", or empty (also for identifiers outside the kinds). */
export function stampSymbol(kind: string | undefined): string {
  return isStampKind(kind) ? SYMBOLS[kind] : '';
}

/** "White stamp with baby, Peak Day"; undefined outside the kinds. */
export function stampDisplayName(kind: unknown): string | undefined {
  return isStampKind(kind) ? t(NAMES[kind]) : undefined;
}

/** A kind in words within a sentence, e.g. "white with baby, Peak Day (P)"; undefined outside the kinds. */
export function stampKindWords(kind: unknown): string | undefined {
  return isStampKind(kind) ? t(WORDS[kind]) : undefined;
}

export function isFertileStamp(kind: string | undefined): boolean {
  return typeof kind === 'string' && /[Bb]aby/.test(kind);
}

/**
 * Style class of a kind. Identifiers outside the kinds get "stamp-white" when
 * they begin with "white" and "stamp-green" otherwise, so that no class is
 * ever made from stored text.
 */
export function stampClass(kind: string | undefined): string {
  if (isStampKind(kind)) {
    return kind === 'red' || kind === 'green' || kind === 'yellow' || kind.includes('Baby') ? `stamp-${kind}` : 'stamp-white';
  }
  return typeof kind === 'string' && kind.startsWith('white') ? 'stamp-white' : 'stamp-green';
}

/** The ten kinds that carry the corner chick: P and the post-peak counts. */
export function isCountedStamp(kind: string | undefined): boolean {
  return isStampKind(kind) && /Baby[P123]$/.test(kind);
}
