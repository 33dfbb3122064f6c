import '../../static/styles/stamp.css';
import { codeText } from '../../core/codes';
import { t } from '../../core/i18n';
import { shortDateLabel } from '../../core/dates';
import { describeStamp, noExplanation, type StampExplanation } from '../../core/explain';
import type { LocalDate, Observation } from '../../core/records';
import { isFertileStamp, stampClass, stampSymbol } from '../../core/stamps';
import { accessibilityOn } from './a11y';
import { h } from './dom';

export interface StampOptions {
  large?: boolean;
  /** Default on. */
  showCode?: boolean;
  showDate?: LocalDate;
  onClick?: (ev: MouseEvent) => void;
  /** Why the stamp is what it is, added to its description. */
  why?: string;
}

const HEART = '\u2764\uFE0F';
const WORD_BREAK = ' ';

/** The stamp element of the chart, entry sheet, day view and shared chart. */
export function renderStamp(observation?: Observation, options: StampOptions = {}): HTMLElement {
  const stored = observation?.stamp;
  const kind = typeof stored === 'string' && stored !== '' ? stored : 'green';
  const symbol = stampSymbol(kind);
  const intercourse = observation?.intercourse === true;
  const label = [
    t('shell.stampLabel', { symbol }),
    isFertileStamp(kind) && t('shell.stampFertile'),
    intercourse && t('shell.stampIntercourse'),
  ]
    .filter(Boolean)
    .join(', ');

  const full = accessibilityOn() && description(observation, options) !== undefined;
  const root = h(
    'div',
    {
      class: ['stamp', stampClass(kind), options.large && 'stamp-lg', intercourse && 'has-intercourse'],
      attrs: full
        ? { role: 'img', 'aria-label': fullName(symbol, observation, options) }
        : { role: 'img', 'aria-label': label, 'aria-description': description(observation, options) },
    },
    options.showDate !== undefined && h('span', { class: 'stamp-day' }, shortDateLabel(options.showDate)),
    // With a full name, spaces keep the date, symbol and code apart as words of the
    // element's text, so the name contains that text; a flex layout draws none of them.
    full && WORD_BREAK,
    h('div', { class: 'stamp-circle' }, symbol, h('span', { class: 'stamp-intercourse' }, HEART)),
    full && WORD_BREAK,
    options.showCode !== false &&
      observation !== undefined &&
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

/** With the option: the visible symbol and code first, so the name contains what is seen, then the description. */
function fullName(symbol: string, observation: Observation | undefined, options: StampOptions): string {
  const seen = [symbol];
  if (options.showCode !== false && observation !== undefined) {
    seen.push(
      codeText(observation.bleeding, observation.mucusStretch, observation.mucusCharacteristics, observation.frequency, observation.brown),
    );
  }
  const shown = seen.filter((t) => t !== '' && t !== '\u2014').join(' ');
  const text = description(observation, options) ?? '';
  return shown ? `${shown}, ${text}` : text;
}

/** Date, kind in words and codes for assistive technology; the label stays as it is. */
function description(observation: Observation | undefined, options: StampOptions): string | undefined {
  if (observation === undefined && options.showDate === undefined) return undefined;
  const text = describeStamp(observation, options.showDate);
  return options.why ? `${text}. ${options.why}` : text;
}

/** "Why this stamp?" with the rule's explanation, under a heading of the given id. */
export function renderStampWhy(why: StampExplanation | undefined, titleId: string, className: string): HTMLElement {
  return h(
    'section',
    { class: ['stamp-why', className], attrs: { 'aria-labelledby': titleId } },
    h('h3', { attrs: { id: titleId } }, t('shell.stampWhyTitle')),
    h('p', null, why?.text ?? noExplanation()),
  );
}

/** The small calendar dot; an empty block without class for an absent kind. */
export function renderCalendarStamp(kind?: string): HTMLElement {
  if (typeof kind !== 'string' || kind === '') return h('div');
  const colour =
    kind === 'red'
      ? 'calendar-stamp-red'
      : kind.startsWith('white')
        ? 'calendar-stamp-white'
        : kind.startsWith('yellow')
          ? 'calendar-stamp-yellow'
          : 'calendar-stamp-green';
  return h('div', { class: ['calendar-stamp', colour] }, stampSymbol(kind));
}
