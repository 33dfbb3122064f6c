import '../../static/styles/calendar.css';
import { describeStamp } from '../../core/explain';
import { t } from '../../core/i18n';
import { stampSymbol } from '../../core/stamps';
import { accessibilityOn } from '../shell/a11y';
import { daysOfMonth, leadingBlanks, monthLabel, today, weekdayLabels } from '../../core/dates';
import type { Cycle, LocalDate, Observation } from '../../core/records';
import { CycleService } from '../../data/cycles';
import { ObservationService } from '../../data/observations';
import { storedKeys } from '../../data/storage';
import { defaultMonth, monthOf, shiftMonth, type YearMonth } from './calendar-month';
import { beginRender, h, isCurrentRender } from '../shell/dom';
import { buildSampleChart } from '../chart';
import { openObservationSheet } from '../sheet';
import { renderCalendarStamp } from '../shell/stamp-view';

/** The shown month, kept for the life of the page; unset means "the default month". */
let shownMonth: YearMonth | undefined;

/** Which control gets the focus back after a redraw that it started. */
let refocus: Refocus | undefined;

/** The sample's month: that of the start of its last cycle. */
function sampleMonth(): YearMonth {
  const { cycles } = buildSampleChart();
  const last = cycles[cycles.length - 1];
  return last ? monthOf(last.startDate) : { year: 2025, month: 0 };
}

/** Unsets the shown month, so the next render starts at the default month. */
export function resetCalendarMonth(): void {
  shownMonth = undefined;
}

interface MonthData {
  observations: Observation[];
  cycles: Cycle[];
  sampleMode: boolean;
}

async function monthData(first: LocalDate, last: LocalDate, cycles: Cycle[]): Promise<MonthData> {
  if (cycles.length > 0) {
    return { observations: await ObservationService.getRange(first, last), cycles, sampleMode: false };
  }
  if (storedKeys.sampleDismissed.get()) return { observations: [], cycles: [], sampleMode: false };
  const sample = buildSampleChart();
  const observations = [...sample.observationsByCycle.values()].flat().filter((o) => o.date >= first && o.date <= last);
  return { observations, cycles: sample.cycles, sampleMode: true };
}

/**
 * The record the entry sheet opens on. A sample day opens as a new record of
 * that date: without the sample's id, cycle and bookkeeping, so a save adds a
 * real observation and can never collide with a stored row's key.
 */
function sheetRecord(observation: Observation, sampleMode: boolean): Observation {
  if (!sampleMode) return observation;
  const { id: _id, cycleId: _cycleId, updatedAt: _updatedAt, ...content } = observation;
  return content;
}

/** With the option, the day's full name already says what the dot shows. */
function hiddenWithOption(dot: HTMLElement): HTMLElement {
  if (accessibilityOn()) dot.setAttribute('aria-hidden', 'true');
  return dot;
}

function dayButton(
  date: LocalDate,
  todayDate: LocalDate,
  observation: Observation | undefined,
  cycleStart: boolean,
  onOpen: () => void,
): HTMLElement {
  const dayNum = String(Number(date.slice(8)));
  return h(
    'button',
    {
      type: 'button',
      class: ['calendar-day', date === todayDate && 'today', observation && 'has-obs', cycleStart && 'cycle-start'],
      dataset: { date },
      attrs: {
        ...(accessibilityOn()
          ? { 'aria-label': `${[dayNum, stampSymbol(observation?.stamp)].filter(Boolean).join(' ')}, ${describeStamp(observation, date)}` }
          : { 'aria-description': describeStamp(observation, date) }),
        'aria-current': date === todayDate ? 'date' : null,
      },
      on: { click: onOpen },
    },
    h('span', { class: 'calendar-day-num' }, dayNum),
    // With the option, a space keeps the number and the dot's text apart as words, as in the name.
    accessibilityOn() && observation?.stamp ? ' ' : null,
    observation?.stamp ? hiddenWithOption(renderCalendarStamp(observation.stamp)) : null,
    observation?.intercourse === true
      ? h('span', { class: 'calendar-intercourse', attrs: { role: 'img', 'aria-label': t('calendar.intercourse') } }, '❤️')
      : null,
  );
}

type Refocus = 'prev' | 'next' | 'goto';

/** The row above the grid: previous month, the month's name, next month. */
function monthNav(
  year: number,
  month: number,
  step: (delta: number, from: Refocus) => void,
): { nav: HTMLElement; prev: HTMLElement; next: HTMLElement } {
  const arrowName = (label: string): Record<string, string> => (accessibilityOn() ? { 'aria-label': label } : {});
  const prev = h(
    'button',
    { type: 'button', class: 'calendar-nav-btn', attrs: arrowName(t('calendar.previousMonth')), on: { click: () => step(-1, 'prev') } },
    '‹',
  );
  const next = h(
    'button',
    { type: 'button', class: 'calendar-nav-btn', attrs: arrowName(t('calendar.nextMonth')), on: { click: () => step(1, 'next') } },
    '›',
  );
  return { nav: h('div', { class: 'calendar-nav' }, prev, h('h2', null, monthLabel(year, month)), next), prev, next };
}

/** Adds the month's days to the grid, after blanks up to its first weekday. */
function fillMonth(
  grid: HTMLElement,
  { year, month }: YearMonth,
  dates: readonly LocalDate[],
  data: MonthData,
  todayDate: LocalDate,
  redraw: () => void,
): void {
  const byDate = new Map(data.observations.map((o) => [o.date, o]));
  const starts = new Set(data.cycles.map((c) => c.startDate));
  for (let i = 0; i < leadingBlanks(year, month); i++) grid.append(h('div', { class: 'calendar-day empty' }));
  for (const date of dates) {
    const observation = byDate.get(date);
    grid.append(
      dayButton(date, todayDate, observation, starts.has(date), () =>
        openObservationSheet(date, observation && sheetRecord(observation, data.sampleMode), redraw),
      ),
    );
  }
}

/** The button below the grid: to the sample's month, or to today's. */
function gotoButton(sampleMode: boolean, go: (target: YearMonth) => void): HTMLElement {
  return sampleMode
    ? h(
        'button',
        { type: 'button', class: 'btn btn-secondary btn-block calendar-goto', on: { click: () => go(sampleMonth()) } },
        t('calendar.goToSample'),
      )
    : h(
        'button',
        { type: 'button', class: 'btn btn-secondary btn-block calendar-goto', on: { click: () => go(monthOf(today())) } },
        t('calendar.goToToday'),
      );
}

/**
 * Renders the shown month into the container (first setting the default month
 * when unset). A render overtaken by a newer one of the same container adds nothing.
 */
export async function renderCalendarView(container: HTMLElement): Promise<void> {
  const token = beginRender(container);
  const todayDate = today();
  // The cycles are read first only when the default month depends on them;
  // otherwise with the month data, once the navigation row is in place.
  let cycles: Cycle[] | undefined;
  if (!shownMonth) {
    cycles = await CycleService.getAll();
    if (!isCurrentRender(container, token)) return;
    shownMonth ??= defaultMonth(cycles.length > 0, storedKeys.sampleDismissed.get(), todayDate, sampleMonth());
  }
  const { year, month } = shownMonth;

  // Steps count from the month last chosen, so quick clicks that outrun the redraw all count.
  const go = (target: YearMonth, from: Refocus): void => {
    shownMonth = target;
    refocus = from;
    void renderCalendarView(container);
  };
  const { nav, prev, next } = monthNav(year, month, (delta, from) => go(shiftMonth(shownMonth ?? { year, month }, delta), from));
  const grid = h(
    'div',
    { class: 'calendar-grid' },
    weekdayLabels().map((d) => h('div', { class: 'calendar-weekday' }, d)),
  );

  // Built off-document and swapped in whole: no flash of an empty grid.
  const show = (...extra: HTMLElement[]): void => container.replaceChildren(nav, grid, ...extra);
  const dates = daysOfMonth(year, month);
  const first = dates[0];
  const last = dates[dates.length - 1];
  if (!first || !last) return show();

  let data: MonthData;
  try {
    data = await monthData(first, last, cycles ?? (await CycleService.getAll()));
  } catch (error) {
    if (isCurrentRender(container, token)) show();
    throw error;
  }
  if (!isCurrentRender(container, token)) return;

  fillMonth(grid, { year, month }, dates, data, todayDate, () => void renderCalendarView(container));
  const goto = gotoButton(data.sampleMode, (target) => go(target, 'goto'));
  show(goto);

  const focusTarget = refocus === 'prev' ? prev : refocus === 'next' ? next : refocus === 'goto' ? goto : undefined;
  refocus = undefined;
  focusTarget?.focus();
}
