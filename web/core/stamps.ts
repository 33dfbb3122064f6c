import './stamp.css';
import { h } from '../views/dom';
import { codeText, hasMucus, isNonMucusDay } from './codes';
import type { StampContext } from './cycles';
import { shortDateLabel } from './dates';
import type { LocalDate, Observation } from './records';

export type StampKind =
  | 'green' | 'greenBaby' | 'greenBaby1' | 'greenBaby2' | 'greenBaby3'
  | 'red'
  | 'white' | 'whiteBaby' | 'whiteBabyP' | 'whiteBaby1' | 'whiteBaby2' | 'whiteBaby3'
  | 'yellow' | 'yellowBaby' | 'yellowBaby1' | 'yellowBaby2' | 'yellowBaby3';

export interface StampOptions {
  large?: boolean;
  /** Default on. */
  showCode?: boolean;
  showDate?: LocalDate;
  onClick?: (ev: MouseEvent) => void;
}

const CHICK = '\u{1F423}';
const HEART = '\u2764\uFE0F';

const SYMBOLS: Readonly<Record<StampKind, string>> = {
  green: '', greenBaby: CHICK, greenBaby1: '1', greenBaby2: '2', greenBaby3: '3',
  red: '',
  white: '', whiteBaby: CHICK, whiteBabyP: 'P', whiteBaby1: '1', whiteBaby2: '2', whiteBaby3: '3',
  yellow: '', yellowBaby: CHICK, yellowBaby1: '1', yellowBaby2: '2', yellowBaby3: '3',
};

/** Every stamp kind, in table order. */
export const STAMP_KINDS = Object.keys(SYMBOLS) as StampKind[];

export function isStampKind(kind: unknown): kind is StampKind {
  return typeof kind === 'string' && Object.prototype.hasOwnProperty.call(SYMBOLS, kind);
}

const FLOW_OR_SPOTTING: ReadonlySet<unknown> = new Set(['H', 'M', 'L', 'VL']);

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
  if (FLOW_OR_SPOTTING.has(observation.bleeding) || observation.brown === true) return 'red';
  if (hasMucus(observation)) return ctx.pastPostPeakWindow === true ? 'white' : 'whiteBaby';
  if (isNonMucusDay(observation) && ctx.inFertileWindow === true) return 'greenBaby';
  return 'green';
}

/** "🐣", "P", "1"-"3", or empty (also for identifiers outside the kinds). */
export function stampSymbol(kind: string | undefined): string {
  return isStampKind(kind) ? SYMBOLS[kind] : '';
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
    return kind === 'red' || kind === 'green' || kind === 'yellow' || kind.includes('Baby')
      ? `stamp-${kind}`
      : 'stamp-white';
  }
  return typeof kind === 'string' && kind.startsWith('white') ? 'stamp-white' : 'stamp-green';
}

/** The ten kinds that carry the corner chick: P and the post-peak counts. */
export function isCountedStamp(kind: string | undefined): boolean {
  return isStampKind(kind) && /Baby[P123]$/.test(kind);
}

/** The stamp element of the chart, entry sheet, day view and shared chart. */
export function renderStamp(observation?: Observation, options: StampOptions = {}): HTMLElement {
  const stored = observation?.stamp;
  const kind = typeof stored === 'string' && stored !== '' ? stored : 'green';
  const symbol = stampSymbol(kind);
  const intercourse = observation?.intercourse === true;
  let label = `${symbol} stamp`;
  if (isFertileStamp(kind)) label += ', fertile';
  if (intercourse) label += ', intercourse recorded';

  const root = h(
    'div',
    {
      class: ['stamp', stampClass(kind), options.large && 'stamp-lg', intercourse && 'has-intercourse'],
      attrs: { role: 'img', 'aria-label': label },
    },
    options.showDate !== undefined && h('span', { class: 'stamp-day' }, shortDateLabel(options.showDate)),
    h('div', { class: 'stamp-circle' }, symbol, h('span', { class: 'stamp-intercourse' }, HEART)),
    options.showCode !== false && observation !== undefined &&
      h(
        'span',
        { class: 'stamp-code' },
        codeText(
          observation.bleeding,
          observation.mucusStretch,
          observation.mucusCharacteristics,
          observation.frequency,
          observation.brown,
        ),
      ),
  );
  const onClick = options.onClick;
  if (onClick) {
    root.style.cursor = 'pointer';
    root.addEventListener('click', (ev) => onClick(ev));
  }
  return root;
}

/** The small calendar dot; an empty block without class for an absent kind. */
export function renderCalendarStamp(kind?: string): HTMLElement {
  if (typeof kind !== 'string' || kind === '') return h('div');
  const colour =
    kind === 'red' ? 'calendar-stamp-red'
    : kind.startsWith('white') ? 'calendar-stamp-white'
    : kind.startsWith('yellow') ? 'calendar-stamp-yellow'
    : 'calendar-stamp-green';
  return h('div', { class: ['calendar-stamp', colour] }, stampSymbol(kind));
}
