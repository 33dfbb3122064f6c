import '../../static/styles/day.css';
import { addDays, isValidLocalDate, shortDateLabel, today, weekdayLabel } from '../../core/dates';
import { currentLocale, t } from '../../core/i18n';
import type { LocalDate, Observation } from '../../core/records';
import { dayText, explainStamp, type StampExplanation } from '../../core/explain';
import { announce, refocusAfterRedraw } from '../shell/a11y';
import { CycleService } from '../../data/cycles';
import { renderStamp, renderStampWhy } from '../shell/stamp-view';
import { recoverFrom } from '../../data/db';
import { ObservationService, StaleDayError } from '../../data/observations';
import { classifyStorageError, storageFailureMessage } from '../../data/storage-errors';
import { dayInfoRows } from './day-rows';
import { beginRender, clear, h, isCurrentRender } from '../shell/dom';
import { confirmDelete, openObservationSheet } from '../sheet';
import { showToast } from '../shell/toast';

function go(date: LocalDate): void {
  location.hash = `#/day/${date}`;
}

/** The day's heading: "Mon, Jan 5", its first letter in upper case as a heading starts ("Lun, 5 ene"). */
function heading(date: LocalDate): string {
  const text = `${weekdayLabel(date)}, ${shortDateLabel(date)}`;
  return text.charAt(0).toLocaleUpperCase(currentLocale()) + text.slice(1);
}

function header(date: LocalDate | undefined): HTMLElement {
  const nav = (label: string, symbol: string, step: number): HTMLElement =>
    h(
      'button',
      {
        type: 'button',
        disabled: !date,
        attrs: { 'aria-label': label, title: label },
        on: {
          click: () => {
            if (date) go(addDays(date, step));
          },
        },
      },
      symbol,
    );
  return h(
    'div',
    { class: 'day-detail-header' },
    h('h2', null, date ? heading(date) : t('day.unknownDate')),
    h('div', { class: 'day-detail-nav' }, nav(t('day.previousDay'), '\u2039', -1), nav(t('day.nextDay'), '\u203A', 1)),
  );
}

interface DayRecord {
  observation?: Observation;
  why?: StampExplanation;
}

/** The day's record and why it has its stamp. */
async function readDay(date: string): Promise<DayRecord> {
  const observation = await ObservationService.getByDate(date);
  if (!observation) return {};
  const details = await CycleService.getStampDetails(date);
  return { observation, why: explainStamp(observation, details.context, details.facts) };
}

/** The day view: everything recorded for one date, with Edit and Delete, or a way to add it. */
export async function renderDayView(container: HTMLElement, date: string): Promise<void> {
  const token = beginRender(container);
  clear(container);
  // Redraws only while this view still owns the container: a save or delete
  // that finishes after another view took over must not draw over it.
  const redraw = (): void => {
    if (isCurrentRender(container, token)) void renderDayView(container, date);
  };

  // A text that is not a calendar day still opens a record stored under
  // exactly that text (an import or a sync can bring one): it takes no part
  // in cycles and no other view shows it, so this is where it can go.
  const valid = isValidLocalDate(date);
  let day: DayRecord;
  try {
    day = await readDay(date);
  } catch (err) {
    if (isCurrentRender(container, token)) {
      showToast(err instanceof Error && err.message ? err.message : t('day.readFailed'), 'error');
    }
    return;
  }
  if (!isCurrentRender(container, token)) return;

  const view = h('div', { class: 'day-detail' }, header(valid ? date : undefined));
  if (day.observation) view.append(...recordedDay(date, valid, day.observation, day.why, redraw));
  else view.append(...unrecordedDay(date, valid, redraw));
  container.append(view);
}

/** A recorded day: its stamp, why it has it, its details, Edit and Delete. */
function recordedDay(
  date: string,
  valid: boolean,
  stored: Observation,
  why: StampExplanation | undefined,
  redraw: () => void,
): HTMLElement[] {
  const parts: HTMLElement[] = [];
  if (!valid) {
    parts.push(h('p', { class: 'day-detail-note', attrs: { role: 'note' } }, t('day.notCalendarDay', { date })));
  }
  parts.push(
    h('div', { class: 'day-detail-stamp' }, renderStamp(stored, { large: true, showCode: true, why: why?.text })),
    renderStampWhy(why, 'day-why-title', 'day-detail-why'),
    h(
      'div',
      { class: 'day-detail-info' },
      dayInfoRows(stored).map(([label, value]) =>
        h(
          'div',
          { class: 'day-detail-row' },
          h('span', { class: 'day-detail-row-label' }, label),
          h('span', { class: 'day-detail-row-value' }, value),
        ),
      ),
    ),
    h(
      'div',
      { class: 'day-detail-actions' },
      valid &&
        h(
          'button',
          {
            type: 'button',
            class: 'btn btn-primary',
            on: { click: () => openObservationSheet(date, stored, redraw) },
          },
          t('day.edit'),
        ),
      h(
        'button',
        {
          type: 'button',
          class: 'btn btn-danger',
          on: { click: (ev) => void deleteDay(ev.currentTarget as HTMLButtonElement, date, stored, redraw) },
        },
        t('common.delete'),
      ),
    ),
  );
  return parts;
}

/** A day with no record: a way to add it, or back to today when the address holds no calendar day. */
function unrecordedDay(date: string, valid: boolean, redraw: () => void): HTMLElement[] {
  const empty = h('div', { class: 'empty-state' }, h('h2', null, t('day.noObservationTitle')), h('p', null, t('day.noObservationText')));
  // Text in the address that is not a calendar day: nothing to show or add.
  if (!valid) {
    return [
      empty,
      h(
        'button',
        { type: 'button', class: 'btn btn-secondary btn-block day-detail-add', on: { click: () => go(today()) } },
        t('day.goToToday'),
      ),
    ];
  }
  return [
    empty,
    h(
      'button',
      {
        type: 'button',
        class: 'btn btn-primary btn-block day-detail-add',
        on: { click: () => openObservationSheet(date, undefined, redraw) },
      },
      t('day.addObservation'),
    ),
  ];
}

/** Deletes the day shown, if it is still as shown; redraws the view after. */
async function deleteDay(button: HTMLButtonElement, date: string, observation: Observation, redraw: () => void): Promise<void> {
  if (button.disabled || !confirmDelete(date)) return;
  button.disabled = true;
  button.classList.add('btn-loading');
  try {
    // Deletes only the day shown here; one changed meanwhile is shown again instead.
    await ObservationService.delete(date, { stored: observation });
  } catch (err) {
    if (err instanceof StaleDayError) {
      showToast(err.stored ? t('day.changedSinceShown') : t('day.alreadyDeleted'), err.stored ? 'error' : 'info');
      redraw();
      return;
    }
    button.disabled = false;
    button.classList.remove('btn-loading');
    await recoverFrom(err);
    showToast(storageFailureMessage(err, 'delete'), 'error');
    if (classifyStorageError(err) === 'derived') redraw();
    return;
  }
  redraw();
  announce(t('day.deleted', { day: dayText(date) }));
  refocusAfterRedraw(date);
}
