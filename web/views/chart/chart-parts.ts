import '../../static/styles/chart.css';
import { storedKeys } from '../../data/storage';
import type { ChartZoom } from './chart-layout';
import { h } from '../shell/dom';
import { arrowIcon } from '../shell/icons';

const ZOOM_LEVELS: readonly { level: ChartZoom; text: string; label: string }[] = [
  { level: 'normal', text: 'Normal', label: 'Normal zoom' },
  { level: 'compact', text: 'Compact', label: 'Compact zoom — smaller stamps' },
  { level: 'trend', text: 'Trend', label: 'Trend view — dense overview' },
];

const LEGEND: readonly { colour: string; text: string }[] = [
  { colour: 'green', text: 'Dry / Infertile' },
  { colour: 'red', text: 'Bleeding' },
  { colour: 'white', text: 'Fertile (Mucus)' },
  { colour: 'yellow', text: 'Yellow Stamp' },
];

/** Set when a zoom button was chosen, so the redrawn toolbar gets the focus back. */
let refocusZoom = false;

function legendItem(colour: string, text: string): HTMLElement {
  return h(
    'span',
    { class: 'legend-item' },
    h('span', { class: ['legend-dot', `legend-dot-${colour}`], attrs: { 'aria-hidden': 'true' } }),
    text,
  );
}

export interface LegendOptions {
  /** Adds "Fertile day" (chick) and "Intercourse" (heart) after the four colours. */
  marks?: boolean;
  /**
   * Makes the yellow entry a toggle that adds this card at the end of the
   * legend; the card gets a function that removes it again.
   */
  yellowCard?: (close: () => void) => HTMLElement;
}

/** The colour legend: green, red, white and yellow, optionally the marks and the yellow explanation. */
export function chartLegend(options: LegendOptions = {}): HTMLElement {
  const legend = h('div', { class: 'chart-legend' });
  for (const { colour, text } of LEGEND) {
    const makeCard = options.yellowCard;
    if (colour !== 'yellow' || !makeCard) {
      legend.append(legendItem(colour, text));
      continue;
    }
    let card: HTMLElement | undefined;
    const button = h(
      'button',
      { type: 'button', class: 'legend-item legend-item-toggle', attrs: { 'aria-expanded': 'false' } },
      h('span', { class: 'legend-dot legend-dot-yellow', attrs: { 'aria-hidden': 'true' } }),
      text,
    );
    const close = (): void => {
      card?.remove();
      card = undefined;
      button.setAttribute('aria-expanded', 'false');
    };
    button.addEventListener('click', () => {
      if (card) return close();
      card = makeCard(close);
      legend.append(card);
      button.setAttribute('aria-expanded', 'true');
    });
    legend.append(button);
  }
  if (options.marks) {
    legend.append(
      h('span', { class: 'legend-item' }, h('span', { class: 'legend-dot-chick', attrs: { 'aria-hidden': 'true' } }, '🐣'), 'Fertile day'),
      h(
        'span',
        { class: 'legend-item' },
        h('span', { class: 'legend-dot-intercourse', attrs: { 'aria-hidden': 'true' } }, '❤️'),
        'Intercourse',
      ),
    );
  }
  return legend;
}

/**
 * The yellow-stamp explanation card ("bip-popup card"): the bold heading,
 * then the given paragraphs; a tap on the card closes it.
 */
export function yellowStampCard(onClose: () => void, ...body: HTMLElement[]): HTMLElement {
  return h(
    'div',
    { class: 'bip-popup card', on: { click: onClose } },
    h('strong', { class: 'bip-popup-title' }, 'Infertile pattern (yellow stamp)'),
    body,
  );
}

/** The arrow of "Yes → …": drawn, since the bundled fonts have no arrows. */
const then = (): SVGSVGElement => arrowIcon('right', '→');

/** The chart view's explanation of the yellow stamp, for `yellowStampCard`. */
export function chartYellowStampText(): HTMLElement[] {
  return [
    h(
      'p',
      null,
      'Some women — especially postpartum, breastfeeding, with PCOS, or in long cycles — see some discharge almost every day. A yellow stamp marks a day that matches that ',
      h('strong', null, 'established, unchanging baseline'),
      ' — what Creighton calls the Base Infertile Pattern (BIP).',
    ),
    h(
      'p',
      null,
      'Each day, ask the ',
      h('em', null, 'Essential Sameness Question'),
      ': ',
      h('strong', null, '“Is today essentially the same as yesterday?”'),
    ),
    h(
      'ul',
      null,
      h('li', null, h('strong', null, 'Yes'), ' ', then(), " it's part of your baseline ", then(), ' yellow stamp (infertile).'),
      h(
        'li',
        null,
        h('strong', null, 'No'),
        ' ',
        then(),
        " the pattern changed (more wet, clear, stretchy, or lubricative). That's a ",
        h('strong', null, 'Point of Change'),
        ': fertility is presumed to begin and you switch to white stamps until the Peak Day.',
      ),
    ),
    h(
      'p',
      null,
      h('strong', null, 'Important:'),
      ' your baseline must be established with a certified FertilityCare Practitioner across at least two cycles before you start using yellow stamps. Applying yellow stamps before the baseline is confirmed has been linked to method-use pregnancies.',
    ),
  ];
}

/**
 * The zoom switch: a radio group of three buttons; arrow keys move the
 * choice. A choice is stored ("chartZoom") before `choose` redraws.
 */
export function zoomToolbar(current: ChartZoom, choose: (zoom: ChartZoom) => void): HTMLElement {
  const pick = (zoom: ChartZoom): void => {
    storedKeys.chartZoom.set(zoom);
    refocusZoom = true;
    choose(zoom);
  };
  const buttons = ZOOM_LEVELS.map(({ level, text, label }, i) => {
    const active = level === current;
    return h(
      'button',
      {
        type: 'button',
        class: ['chart-zoom-btn', active && 'active'],
        tabIndex: active ? 0 : -1,
        attrs: { role: 'radio', 'aria-checked': active ? 'true' : 'false', 'aria-label': label },
        on: {
          click: () => pick(level),
          keydown: (ev) => {
            const step = ev.key === 'ArrowRight' || ev.key === 'ArrowDown' ? 1 : ev.key === 'ArrowLeft' || ev.key === 'ArrowUp' ? -1 : 0;
            if (!step) return;
            ev.preventDefault();
            const next = ZOOM_LEVELS[(i + step + ZOOM_LEVELS.length) % ZOOM_LEVELS.length];
            if (next) pick(next.level);
          },
        },
      },
      text,
    );
  });
  return h(
    'div',
    { class: 'chart-toolbar' },
    h('div', { class: 'chart-zoom', attrs: { role: 'radiogroup', 'aria-label': 'Chart zoom' } }, buttons),
  );
}

/** The chart view with no cycles and the sample dismissed. */
export function chartEmptyState(): HTMLElement {
  return h(
    'div',
    { class: 'empty-state' },
    h('h2', null, 'No Observations Yet'),
    h('p', null, 'Tap the + button to record your first observation.'),
  );
}

/** Puts the focus back on the active zoom button after a redraw that a zoom choice started. */
export function restoreZoomFocus(container: HTMLElement): void {
  if (!refocusZoom) return;
  refocusZoom = false;
  container.querySelector<HTMLElement>('.chart-zoom-btn.active')?.focus();
}
