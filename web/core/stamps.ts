import { hasMucus, isBleedingCode, isNonMucusDay } from './codes';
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

/** Each kind as the app shows it in words; the CSV keeps the identifiers. */
const NAMES: Readonly<Record<StampKind, string>> = {
  green: 'Green stamp',
  greenBaby: 'Green stamp with baby',
  greenBaby1: 'Green stamp with baby, 1st day after Peak',
  greenBaby2: 'Green stamp with baby, 2nd day after Peak',
  greenBaby3: 'Green stamp with baby, 3rd day after Peak',
  red: 'Red stamp',
  white: 'White stamp',
  whiteBaby: 'White stamp with baby',
  whiteBabyP: 'White stamp with baby, Peak Day',
  whiteBaby1: 'White stamp with baby, 1st day after Peak',
  whiteBaby2: 'White stamp with baby, 2nd day after Peak',
  whiteBaby3: 'White stamp with baby, 3rd day after Peak',
  yellow: 'Yellow stamp',
  yellowBaby: 'Yellow stamp with baby',
  yellowBaby1: 'Yellow stamp with baby, 1st day after Peak',
  yellowBaby2: 'Yellow stamp with baby, 2nd day after Peak',
  yellowBaby3: 'Yellow stamp with baby, 3rd day after Peak',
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
  return isStampKind(kind) ? NAMES[kind] : undefined;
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
