/**
 * The practitioner's read-only chart: header, legend, zoom, one row per
 * cycle and the day details. Draws only what the share copy holds (no notes
 * ever travel in it).
 */
import '../static/styles/chart.css';
import '../static/styles/sheet.css';
import { bleedingLabels, characteristicLabels, codeText, frequencyLabels, labelOf, mucusLabels } from '../core/codes';
import { addDays, parseDate, shortDateLabel, weekdayLabel } from '../core/dates';
import type { Observation } from '../core/records';
import { storedKeys, type ChartZoom } from '../data/storage';
import { clear, h } from './dom';
import { openModal } from './modal';
import type { SharedSnapshot } from './shared-load';
import { planSharedChart, sharedCell, type SharedRow } from './shared-layout';
import { renderStamp } from './stamp-view';

const LEGEND: [string, string, string?][] = [
  ['green', 'Dry / Infertile'],
  ['red', 'Bleeding'],
  ['white', 'Fertile (Mucus)'],
  ['yellow', 'Yellow Stamp'],
  ['chick', 'Fertile day', '🐣'],
  ['intercourse', 'Intercourse', '❤️'],
];

const ZOOMS: [ChartZoom, string, string][] = [
  ['normal', 'Normal', 'Normal zoom'],
  ['compact', 'Compact', 'Compact zoom — smaller stamps'],
  ['trend', 'Trend', 'Trend view — dense overview'],
];

export function renderSharedChart(root: HTMLElement, snapshot: SharedSnapshot): void {
  clear(root);
  const title = snapshot.firstName ? `${snapshot.firstName}'s Chart` : 'Shared Chart';
  const main = h('main', { class: 'content', style: { paddingBottom: '24px' } });
  root.append(h('header', { class: 'header' }, h('h1', null, title)), main);
  const updated = snapshot.updatedAt ? new Date(snapshot.updatedAt) : undefined;
  const shown = updated && !Number.isNaN(updated.getTime()) ? updated.toLocaleString() : (snapshot.updatedAt ?? '');
  main.append(h('p', { style: { textAlign: 'center', fontSize: '0.8125rem', color: 'var(--text-secondary)', margin: '8px 0' } }, `Last updated: ${shown}`));

  const { rows, columns } = planSharedChart(snapshot.cycles, snapshot.observations);
  if (rows.length === 0) {
    main.append(h('div', { class: 'empty-state' }, h('h2', null, 'No Data'), h('p', null, 'No chart data has been synced yet.')));
    return;
  }
  const chartSlot = h('div');
  main.append(legend(), toolbar(() => drawChart(chartSlot, rows, columns)), chartSlot);
  drawChart(chartSlot, rows, columns);
  main.append(
    h('div', { class: 'disclaimer' },
      'This is a shared read-only view of a Creighton Model chart. This app is a personal charting tool and is not a substitute for instruction from a certified FertilityCare Practitioner.',
      h('br'), h('br'),
      h('span', { style: { fontSize: '0.72rem' } }, 'This app is not affiliated with, endorsed by, or sponsored by FertilityCare Centers of America, Creighton University, or the Saint Paul VI Institute. Creighton Model FertilityCare™ System is a trademark of FertilityCare Centers of America.'),
    ),
    h('p', { style: { textAlign: 'center', marginTop: '16px' } },
      h('a', { href: '/', style: { color: 'var(--primary, var(--accent))', fontSize: '0.875rem' } }, 'Start tracking with Tessary')),
  );
}

function legend(): HTMLElement {
  const box = h('div', { class: 'chart-legend' });
  let popup: HTMLElement | undefined;
  const closePopup = () => {
    popup?.remove();
    popup = undefined;
  };
  for (const [kind, label, glyph] of LEGEND) {
    const item = h('div', { class: 'legend-item' }, h('span', { class: ['legend-dot', `legend-dot-${kind}`] }, glyph ?? ''), h('span', null, label));
    if (kind === 'yellow') {
      item.style.cursor = 'pointer';
      item.addEventListener('click', () => {
        if (popup) return closePopup();
        popup = yellowExplanation();
        popup.addEventListener('click', closePopup);
        box.after(popup);
      });
    }
    box.append(item);
  }
  return box;
}

function yellowExplanation(): HTMLElement {
  return h('div', { class: 'bip-popup card', style: { marginTop: '8px', padding: '12px', fontSize: '0.8125rem', lineHeight: '1.5' } },
    h('strong', null, 'Infertile pattern (yellow stamp)'),
    h('p', null,
      'A yellow stamp marks a day on which the chart-owner answered the ', h('em', null, 'Essential Sameness Question'),
      ' — “Is today essentially the same as yesterday?” — with ', h('strong', null, 'yes'),
      ', identifying the day as part of her ', h('strong', null, 'established, unchanging baseline'),
      ' (Base Infertile Pattern / BIP). A ', h('strong', null, 'no'), ' answer is a Point of Change and is charted with white stamps instead.'),
    h('p', null, 'Yellow stamps assume the BIP was established with a certified FertilityCare Practitioner across at least two cycles. The chart-owner is the one applying them in-app; the toggle in her observation form is gated only by her own judgment.'),
  );
}

function toolbar(redraw: () => void): HTMLElement {
  const group = h('div', { class: 'chart-zoom', attrs: { role: 'radiogroup', 'aria-label': 'Chart zoom' } });
  const paint = () => {
    const current = storedKeys.chartZoom.get();
    for (const button of group.querySelectorAll<HTMLButtonElement>('.chart-zoom-btn')) {
      const on = button.dataset.zoom === current;
      button.classList.toggle('active', on);
      button.setAttribute('aria-checked', String(on));
    }
  };
  for (const [zoom, text, label] of ZOOMS) {
    group.append(h('button', {
      type: 'button', class: 'chart-zoom-btn', dataset: { zoom }, attrs: { role: 'radio', 'aria-label': label },
      on: { click: () => { storedKeys.chartZoom.set(zoom); paint(); redraw(); } },
    }, text));
  }
  paint();
  return h('div', { class: 'chart-toolbar' }, group);
}

function drawChart(slot: HTMLElement, rows: SharedRow[], columns: number): void {
  const zoom = storedKeys.chartZoom.get();
  const head = h('tr', { class: 'chart-header' }, h('th', null, 'Cycle'));
  for (let d = 1; d <= columns; d++) head.append(h('th', null, String(d)));
  const table = h('table', { class: 'chart-table' }, h('thead', null, head), h('tbody', null, rows.map((row) => cycleRow(row, columns))));
  const container = h('div', { class: 'chart-container' }, table);
  if (zoom !== 'normal') container.dataset.zoom = zoom;
  slot.replaceChildren(container);
}

function cycleRow(row: SharedRow, columns: number): HTMLElement {
  const { cycle } = row;
  const label = h('div', { class: 'cycle-label' },
    h('span', { class: 'cycle-label-num' }, `#${row.number}`),
    h('span', { class: 'cycle-label-date' }, shortDateLabel(cycle.startDate)),
    typeof cycle.length === 'number' && cycle.length !== 0 && h('span', { class: 'cycle-label-len' }, `${cycle.length}d`),
  );
  const tr = h('tr', { class: 'cycle-row' }, h('td', null, label));
  for (let d = 1; d <= columns; d++) {
    const date = addDays(cycle.startDate, d - 1);
    const observation = row.byDay.get(d);
    const kind = sharedCell(row, d);
    const td = h('td', { class: [kind === 'empty-beyond' && 'chart-empty', observation?.isPeakDay === true && 'chart-peak-col'] });
    if (kind === 'stamp' && observation) td.append(dayStamp(observation, date));
    else if (kind === 'placeholder') {
      td.append(h('div', { class: 'stamp' },
        h('span', { class: 'stamp-day' }, shortDateLabel(date)),
        h('div', { class: 'stamp-circle', style: { border: '2px dashed var(--border-color)', background: 'transparent' } })));
    }
    tr.append(td);
  }
  return tr;
}

function dayStamp(observation: Observation, date: string): HTMLElement {
  const stamp = renderStamp(observation, { showDate: date });
  stamp.setAttribute('role', 'button');
  stamp.tabIndex = 0;
  stamp.setAttribute('aria-haspopup', 'dialog');
  stamp.title = 'View observation details';
  stamp.addEventListener('click', () => openObservationDetails(observation));
  stamp.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' && ev.key !== ' ') return;
    ev.preventDefault();
    openObservationDetails(observation);
  });
  return stamp;
}

/** The rows of a day's details, in order; empty when nothing applies. */
export function detailRows(o: Observation): [string, string][] {
  const rows: [string, string][] = [];
  const bleeding = labelOf(bleedingLabels, o.bleeding);
  if (bleeding) rows.push(['Bleeding', o.brown === true ? `${bleeding} (brown)` : bleeding]);
  else if (o.brown === true) rows.push(['Bleeding', 'Brown spotting']);
  if (o.bleeding !== 'H' && o.bleeding !== 'M') {
    const stretch = labelOf(mucusLabels, o.mucusStretch);
    if (stretch) rows.push(['Mucus', stretch]);
    const chars = (Array.isArray(o.mucusCharacteristics) ? o.mucusCharacteristics : []).map((c) => labelOf(characteristicLabels, c)).filter((c): c is string => !!c);
    if (chars.length) rows.push(['Characteristics', chars.join(', ')]);
    const frequency = labelOf(frequencyLabels, o.frequency);
    if (frequency) rows.push(['Frequency', frequency]);
  }
  if (o.isPeakDay === true) rows.push(['Peak day', 'Yes']);
  if (o.intercourse === true) rows.push(['Intercourse', 'Yes']);
  return rows;
}

export function openObservationDetails(o: Observation): void {
  const modal = openModal({ label: 'Observation details' });
  const d = parseDate(o.date);
  const rows = detailRows(o);
  modal.content.append(
    h('div', { class: 'obs-form-header' },
      h('div', { class: 'obs-form-title-group' }, h('h2', null, 'Observation')),
      modal.closeButton({ class: 'obs-form-close', label: 'Close', text: '×' })),
    h('div', { class: 'obs-form-date' }, `${weekdayLabel(o.date)}, ${shortDateLabel(o.date)} ${d.getFullYear()}`),
    h('div', { class: 'obs-preview' },
      h('span', { class: 'obs-preview-date' }, `${d.getMonth() + 1}/${d.getDate()}`),
      renderStamp(o, { large: true, showCode: false }),
      h('span', { class: 'obs-preview-code' }, codeText(o.bleeding, o.mucusStretch, o.mucusCharacteristics, o.frequency, o.brown))),
    rows.length
      ? h('dl', { class: 'obs-detail-list' }, rows.flatMap(([term, value]) => [h('dt', null, term), h('dd', null, value)]))
      : h('p', { style: { textAlign: 'center', color: 'var(--text-secondary)', fontSize: '0.875rem' } }, 'No additional details recorded for this day.'),
    h('p', { style: { textAlign: 'center', color: 'var(--text-secondary)', fontSize: '0.75rem', marginTop: '16px' } }, 'Read-only — shared chart'),
  );
}
