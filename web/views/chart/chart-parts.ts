import '../../static/styles/chart.css';
import { t, type MessageKey } from '../../core/i18n';
import { storedKeys } from '../../data/storage';
import type { ChartZoom } from './chart-layout';
import { h, rich } from '../shell/dom';
import { arrowIcon } from '../shell/icons';

const ZOOM_LEVELS: readonly { level: ChartZoom; text: MessageKey; label: MessageKey }[] = [
  { level: 'normal', text: 'chart.zoomNormal', label: 'chart.zoomNormalLabel' },
  { level: 'compact', text: 'chart.zoomCompact', label: 'chart.zoomCompactLabel' },
  { level: 'trend', text: 'chart.zoomTrend', label: 'chart.zoomTrendLabel' },
];

const LEGEND: readonly { colour: string; text: MessageKey }[] = [
  { colour: 'green', text: 'chart.legendDry' },
  { colour: 'red', text: 'chart.legendBleeding' },
  { colour: 'white', text: 'chart.legendFertile' },
  { colour: 'yellow', text: 'chart.legendYellow' },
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
      legend.append(legendItem(colour, t(text)));
      continue;
    }
    let card: HTMLElement | undefined;
    const button = h(
      'button',
      { type: 'button', class: 'legend-item legend-item-toggle', attrs: { 'aria-expanded': 'false' } },
      h('span', { class: 'legend-dot legend-dot-yellow', attrs: { 'aria-hidden': 'true' } }),
      t(text),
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
      h(
        'span',
        { class: 'legend-item' },
        h('span', { class: 'legend-dot-chick', attrs: { 'aria-hidden': 'true' } }, '🐣'),
        t('chart.legendFertileDay'),
      ),
      h(
        'span',
        { class: 'legend-item' },
        h('span', { class: 'legend-dot-intercourse', attrs: { 'aria-hidden': 'true' } }, '❤️'),
        t('chart.legendIntercourse'),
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
    h('strong', { class: 'bip-popup-title' }, t('chart.yellowTitle')),
    body,
  );
}

/** The arrow of "Yes → …": drawn, since the bundled fonts have no arrows. */
const then = (): SVGSVGElement => arrowIcon('right', '→');

/** The chart view's explanation of the yellow stamp, for `yellowStampCard`. */
export function chartYellowStampText(): HTMLElement[] {
  const marks = { strong: (text: string) => h('strong', null, text), em: (text: string) => h('em', null, text), arrow: then };
  return [
    h('p', null, rich(t('chart.yellowIntro'), marks)),
    h('p', null, rich(t('chart.yellowQuestion'), marks)),
    h('ul', null, h('li', null, rich(t('chart.yellowYes'), marks)), h('li', null, rich(t('chart.yellowNo'), marks))),
    h('p', null, rich(t('chart.yellowImportant'), marks)),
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
        attrs: { role: 'radio', 'aria-checked': active ? 'true' : 'false', 'aria-label': t(label) },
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
      t(text),
    );
  });
  return h(
    'div',
    { class: 'chart-toolbar' },
    h('div', { class: 'chart-zoom', attrs: { role: 'radiogroup', 'aria-label': t('chart.zoomGroup') } }, buttons),
  );
}

/** The chart view with no cycles and the sample dismissed. */
export function chartEmptyState(): HTMLElement {
  return h('div', { class: 'empty-state' }, h('h2', null, t('chart.emptyTitle')), h('p', null, t('chart.emptyBody')));
}

/** Puts the focus back on the active zoom button after a redraw that a zoom choice started. */
export function restoreZoomFocus(container: HTMLElement): void {
  if (!refocusZoom) return;
  refocusZoom = false;
  container.querySelector<HTMLElement>('.chart-zoom-btn.active')?.focus();
}
