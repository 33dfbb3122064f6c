/**
 * The practitioner's read-only chart on the chart view's builder: header,
 * legend, zoom, one row per cycle, the day details and the follow-up figures.
 * Draws only what the share copy holds (no notes ever travel in it).
 */
import '../../static/styles/chart.css';
import '../../static/styles/sheet.css';
import { bleedingLabels, characteristicLabels, codeText, frequencyLabels, labelOf, mucusLabels } from '../../core/codes';
import { parseDate, shortDateLabel, weekdayLabel } from '../../core/dates';
import { currentLocale, t } from '../../core/i18n';
import { chartStampDetails } from '../../core/engine';
import { explainStamp } from '../../core/explain';
import type { Observation } from '../../core/records';
import { stampDisplayName } from '../../core/stamps';
import { storedKeys } from '../../data/storage';
import { chartLegend, restoreZoomFocus, yellowStampCard, zoomToolbar } from '../chart/drawing';
import { buildChartTable, chartRow } from '../chart/drawing';
import { clear, h, rich } from '../shell/dom';
import { renderFollowUpCard } from '../shell/follow-up';
import { openModal } from '../shell/modal';
import type { SharedSnapshot } from './shared-load';
import { planSharedChart } from './shared-layout';
import { renderStamp, renderStampWhy } from '../shell/stamp-view';

/** The viewer's explanation of the yellow stamp, for `yellowStampCard`. */
function sharedYellowStampText(): HTMLElement[] {
  return [
    h(
      'p',
      null,
      rich(t('viewer.yellowStampText'), {
        em: (text) => h('em', null, text),
        strong: (text) => h('strong', null, text),
      }),
    ),
    h('p', null, t('viewer.yellowStampAssumes')),
  ];
}

/** Date and time of the last update in the app's language, in the form `toLocaleString` gives. */
function dateTimeText(d: Date): string {
  const parts = { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' } as const;
  return new Intl.DateTimeFormat(currentLocale(), parts).format(d);
}

export function renderSharedChart(root: HTMLElement, snapshot: SharedSnapshot): void {
  clear(root);
  const title = snapshot.firstName ? t('viewer.titleNamed', { name: snapshot.firstName }) : t('viewer.title');
  const main = h('main', { class: 'content', style: { paddingBottom: '24px' } });
  root.append(h('header', { class: 'header' }, h('h1', null, title)), main);
  const updated = snapshot.updatedAt ? new Date(snapshot.updatedAt) : undefined;
  const shown = updated && !Number.isNaN(updated.getTime()) ? dateTimeText(updated) : (snapshot.updatedAt ?? '');
  main.append(
    h(
      'p',
      { style: { textAlign: 'center', fontSize: '0.8125rem', color: 'var(--text-secondary)', margin: '8px 0' } },
      t('viewer.lastUpdated', { date: shown }),
    ),
  );

  const { rows } = planSharedChart(snapshot.cycles, snapshot.observations);
  if (rows.length === 0) {
    main.append(h('div', { class: 'empty-state' }, h('h2', null, t('viewer.noDataTitle')), h('p', null, t('viewer.noDataText'))));
    return;
  }
  const chartRows = rows.map((row) =>
    chartRow(row.cycle, row.number, [...row.byDay.values()], { finished: row.closed, lastDay: row.dayCount, reach: row.dayCount }),
  );
  const chartSlot = h('div');
  const draw = (): void => {
    const zoom = storedKeys.chartZoom.get();
    const table = buildChartTable(chartRows, {
      zoom,
      placeholders: 'shown',
      onDay: (_date, o) => o && openObservationDetails(o, snapshot),
    });
    chartSlot.replaceChildren(zoomToolbar(zoom, draw), table.panel);
    restoreZoomFocus(chartSlot);
  };
  main.append(chartLegend({ marks: true, yellowCard: (close) => yellowStampCard(close, ...sharedYellowStampText()) }), chartSlot);
  draw();
  // The rows' cycles oldest first, so the figures number cycles as the chart does.
  const followUp = renderFollowUpCard(
    [...rows].reverse().map((row) => row.cycle),
    snapshot.observations,
    'h2',
  );
  if (followUp) main.append(followUp);
  main.append(
    h(
      'div',
      { class: 'disclaimer' },
      t('viewer.disclaimer'),
      h('br'),
      h('br'),
      h('span', { style: { fontSize: '0.72rem' } }, t('viewer.disclaimerFineprint')),
    ),
    h(
      'p',
      { style: { textAlign: 'center', marginTop: '16px' } },
      h('a', { href: '/', style: { color: 'var(--primary, var(--accent))', fontSize: '0.875rem' } }, t('viewer.startTracking')),
    ),
  );
}

/** The rows of a day's details, in order; empty when nothing applies. */
export function detailRows(o: Observation): [string, string][] {
  const rows: [string, string][] = [];
  const bleeding = labelOf(bleedingLabels, o.bleeding);
  if (bleeding) rows.push([t('viewer.bleeding'), o.brown === true ? t('viewer.bleedingBrown', { bleeding }) : bleeding]);
  else if (o.brown === true) rows.push([t('viewer.bleeding'), t('viewer.brownSpotting')]);
  if (o.bleeding !== 'H' && o.bleeding !== 'M') {
    const stretch = labelOf(mucusLabels, o.mucusStretch);
    if (stretch) rows.push([t('viewer.mucus'), stretch]);
    const chars = (Array.isArray(o.mucusCharacteristics) ? o.mucusCharacteristics : [])
      .map((c) => labelOf(characteristicLabels, c))
      .filter((c): c is string => !!c);
    if (chars.length) rows.push([t('viewer.characteristics'), chars.join(', ')]);
    const frequency = labelOf(frequencyLabels, o.frequency);
    if (frequency) rows.push([t('viewer.frequency'), frequency]);
  }
  if (o.isPeakDay === true) rows.push([t('viewer.peakDay'), t('common.yes')]);
  if (o.intercourse === true) rows.push([t('viewer.intercourse'), t('common.yes')]);
  return rows;
}

/** A day's details from the share copy: its stamp by name, why it has it, and its codes in words. */
export function openObservationDetails(o: Observation, snapshot: Pick<SharedSnapshot, 'cycles' | 'observations'>): void {
  const modal = openModal({ label: t('viewer.detailsLabel') });
  const d = parseDate(o.date);
  const rows = detailRows(o);
  const { context, facts } = chartStampDetails(o, snapshot.cycles, snapshot.observations);
  const why = explainStamp(o, context, facts);
  const name = stampDisplayName(o.stamp);
  modal.content.append(
    h(
      'div',
      { class: 'obs-form-header' },
      h('div', { class: 'obs-form-title-group' }, h('h2', null, t('viewer.detailsTitle'))),
      modal.closeButton({ class: 'obs-form-close', label: t('common.close'), text: '×' }),
    ),
    h(
      'div',
      { class: 'obs-form-date' },
      t('viewer.detailsDate', { weekday: weekdayLabel(o.date), date: shortDateLabel(o.date), year: d.getFullYear() }),
    ),
    h(
      'div',
      { class: 'obs-preview' },
      h('span', { class: 'obs-preview-date' }, t('viewer.previewDate', { month: d.getMonth() + 1, day: d.getDate() })),
      renderStamp(o, { large: true, showCode: false, why: why.text }),
      h('span', { class: 'obs-preview-code' }, codeText(o.bleeding, o.mucusStretch, o.mucusCharacteristics, o.frequency, o.brown)),
    ),
    ...(name === undefined ? [] : [h('p', { class: 'obs-detail-stamp' }, name)]),
    renderStampWhy(why, 'shared-why-title', 'obs-detail-why'),
    rows.length
      ? h(
          'dl',
          { class: 'obs-detail-list' },
          rows.flatMap(([term, value]) => [h('dt', null, term), h('dd', null, value)]),
        )
      : h('p', { style: { textAlign: 'center', color: 'var(--text-secondary)', fontSize: '0.875rem' } }, t('viewer.noDetails')),
    h(
      'p',
      { style: { textAlign: 'center', color: 'var(--text-secondary)', fontSize: '0.75rem', marginTop: '16px' } },
      t('viewer.readOnly'),
    ),
  );
}
