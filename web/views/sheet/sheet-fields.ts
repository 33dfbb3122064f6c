import {
  bleedingCodes,
  bleedingLabels,
  characteristicCodes,
  characteristicLabels,
  codeText,
  dryStretchCodes,
  frequencyCodes,
  frequencyLabels,
  mucusLabels,
  mucusStretchCodes,
} from '../../core/codes';
import { isValidLocalDate, shortDateLabel, weekdayLabel } from '../../core/dates';
import { t } from '../../core/i18n';
import type { LocalDate, Observation } from '../../core/records';
import type { ExplainFacts } from '../../core/explain';
import type { StampContext } from '../../core/stamps';
import { h } from '../shell/dom';
import { arrowIcon } from '../shell/icons';
import {
  canSave,
  isFlowOnly,
  previewCode,
  previewDateLabel,
  previewExplanation,
  previewRecord,
  toggleMulti,
  toggleSingle,
  type SheetState,
} from './sheet-state';
import { renderStamp } from '../shell/stamp-view';
import { createSwitch } from '../shell/switch';

/** What the entry sheet shows. */
export interface SheetView {
  state: SheetState;
  /** Edit mode: the observation being edited exists. */
  editing: boolean;
  title: string;
  context: StampContext;
  /** Cycle facts that make the preview's explanation precise. */
  facts?: ExplainFacts;
  yesterday?: Observation;
  yesterdayLoaded: boolean;
  neighbours: { prev?: LocalDate; next?: LocalDate };
  busy?: 'save' | 'delete';
}

/** What its fields do; the sheet ignores them while a Save or Delete runs. */
export interface SheetActions {
  /** Changes the state, then rebuilds the sheet. */
  change(edit: (state: SheetState) => void): void;
  /** The create-mode date input changed. */
  setDate(value: string): void;
  /** Typing in the notes: no rebuild. */
  setNotes(value: string): void;
  moveTo(date: LocalDate): void;
  closeButton(): HTMLElement;
  save(): void;
  remove(): void;
}

type Hint = 'red' | 'green' | 'white';

/** "Wed, Jan 1 2025"; the raw text for a stored date that is not a calendar day. */
export function dayLabel(date: LocalDate): string {
  if (!isValidLocalDate(date)) return String(date);
  return t('sheet.dayLabel', { weekday: weekdayLabel(date), date: shortDateLabel(date), year: date.slice(0, 4) });
}

const sectionLabel = (text: string): HTMLElement => h('div', { class: 'section-label' }, text);

const labelled =
  (table: Readonly<Record<string, string>>) =>
  (code: string): string =>
    `${code} - ${table[code] ?? code}`;

interface Choice {
  code: string;
  label: string;
  active: boolean;
}

function toggleGroup(key: string, label: string, items: Choice[], onTap: (code: string) => void, hint?: Hint): HTMLElement {
  return h(
    'div',
    { class: 'toggle-group', attrs: { role: 'group', 'aria-label': label } },
    items.map((item) =>
      h(
        'button',
        {
          type: 'button',
          class: ['toggle-btn', item.active && 'active', hint && `toggle-hint-${hint}`],
          attrs: { 'aria-pressed': item.active ? 'true' : 'false', 'data-focus-key': `${key}-${item.code}` },
          on: { click: () => onTap(item.code) },
        },
        item.label,
      ),
    ),
  );
}

/** A switch row bound to one on/off field of the state; with a hint, the two-line label sits before the switch. */
function switchRow(
  view: SheetView,
  actions: SheetActions,
  row: { cls: string; key: string; label: string; hint?: string },
  field: 'brown' | 'isPeakDay' | 'isCycleStart' | 'isBIP' | 'intercourse',
): HTMLElement {
  const sw = createSwitch(
    view.state[field],
    (on) =>
      actions.change((s) => {
        s[field] = on;
      }),
    { ariaLabel: row.label, key: row.key },
  );
  const input = sw.querySelector('input')!;
  const clickText = (): void => {
    if (!view.busy) input.click();
  };
  if (row.hint === undefined) {
    return h('div', { class: row.cls }, sw, h('span', { class: 'obs-switch-text', on: { click: clickText } }, row.label));
  }
  return h(
    'div',
    { class: row.cls },
    h(
      'div',
      { class: 'peak-toggle-label', on: { click: clickText } },
      h('span', { class: 'peak-toggle-title' }, row.label),
      h('span', { class: 'peak-toggle-hint' }, row.hint),
    ),
    sw,
  );
}

export function buildHeader(view: SheetView, actions: SheetActions): HTMLElement {
  const nav = (dir: 'prev' | 'next'): HTMLElement => {
    const target = dir === 'prev' ? view.neighbours.prev : view.neighbours.next;
    return h(
      'button',
      {
        type: 'button',
        class: 'obs-form-nav',
        disabled: !target,
        attrs: { 'aria-label': t(dir === 'prev' ? 'sheet.previous' : 'sheet.next'), 'data-focus-key': `nav-${dir}` },
        on: {
          click: () => {
            if (target) actions.moveTo(target);
          },
        },
      },
      arrowIcon(dir === 'prev' ? 'left' : 'right'),
    );
  };
  return h(
    'div',
    { class: 'obs-form-header' },
    h('div', { class: 'obs-form-title-group' }, view.editing && nav('prev'), h('h2', null, view.title), view.editing && nav('next')),
    actions.closeButton(),
  );
}

export function buildDateLine(view: SheetView, actions: SheetActions): HTMLElement {
  if (view.editing) return h('div', { class: 'obs-form-date' }, dayLabel(view.state.date));
  const input = h('input', {
    type: 'date',
    value: isValidLocalDate(view.state.date) ? view.state.date : '',
    attrs: { 'aria-label': t('sheet.dateInput'), 'data-focus-key': 'date', required: true },
  });
  const onDate = (): void => actions.setDate(input.value);
  input.addEventListener('input', onDate);
  input.addEventListener('change', onDate);
  return h('div', { class: 'obs-form-date' }, h('label', { class: 'obs-form-date-label' }, h('span', null, t('sheet.date')), input));
}

function buildPreview(view: SheetView): HTMLElement {
  return h(
    'div',
    { class: 'obs-preview' },
    h('span', { class: 'obs-preview-date' }, previewDateLabel(view.state.date)),
    renderStamp(previewRecord(view.state, view.context), {
      large: true,
      showCode: false,
      why: previewExplanation(view.state, view.context, view.facts).text,
    }),
    h('span', { class: 'obs-preview-code' }, previewCode(view.state)),
    h('p', { class: 'stamp-why obs-preview-why' }, previewExplanation(view.state, view.context, view.facts).text),
  );
}

function buildSameness(view: SheetView): HTMLElement {
  const y = view.yesterday;
  const shown: (Node | string)[] = y
    ? [
        renderStamp(y, { showCode: false }),
        h('span', { class: 'obs-esq-code' }, codeText(y.bleeding, y.mucusStretch, y.mucusCharacteristics, y.frequency, y.brown)),
      ]
    : [h('span', { class: 'obs-esq-code' }, view.yesterdayLoaded ? t('sheet.yesterdayNone') : '')];
  return h(
    'div',
    { class: 'obs-esq' },
    h('span', { class: 'obs-esq-label' }, t('sheet.yesterday')),
    shown,
    h('span', { class: 'obs-esq-q' }, t('sheet.sameToday')),
  );
}

function bleedingFields(view: SheetView, actions: SheetActions): HTMLElement[] {
  const s = view.state;
  return [
    sectionLabel(t('sheet.bleeding')),
    toggleGroup(
      'bleeding',
      t('sheet.bleeding'),
      bleedingCodes.map((code) => ({ code, label: labelled(bleedingLabels)(code), active: s.bleeding === code })),
      (code) =>
        actions.change((st) => {
          st.bleeding = toggleSingle(st.bleeding, code);
        }),
      'red',
    ),
    switchRow(view, actions, { cls: 'intercourse-toggle', key: 'brown', label: t('sheet.brown') }, 'brown'),
  ];
}

/** Stretch, characteristics, frequency and Peak Day: hidden on heavy and moderate flow days. */
function mucusFields(view: SheetView, actions: SheetActions): HTMLElement[] {
  const s = view.state;
  const stretch = (codes: string[]): Choice[] =>
    codes.map((code) => ({ code, label: labelled(mucusLabels)(code), active: s.mucusStretch === code }));
  const setStretch = (code: string): void =>
    actions.change((st) => {
      st.mucusStretch = toggleSingle(st.mucusStretch, code);
    });
  const parts = [
    sectionLabel(t('sheet.nonMucus')),
    toggleGroup('stretch', t('sheet.nonMucus'), stretch(dryStretchCodes), setStretch, 'green'),
    sectionLabel(t('sheet.cervicalMucus')),
    toggleGroup('stretch', t('sheet.cervicalMucus'), stretch(mucusStretchCodes), setStretch, 'white'),
  ];
  if (s.mucusStretch !== undefined && mucusStretchCodes.includes(s.mucusStretch)) {
    parts.push(
      sectionLabel(t('sheet.characteristics')),
      toggleGroup(
        'char',
        t('sheet.characteristics'),
        characteristicCodes.map((code) => ({
          code,
          label: labelled(characteristicLabels)(code),
          active: s.mucusCharacteristics.includes(code),
        })),
        (code) =>
          actions.change((st) => {
            st.mucusCharacteristics = toggleMulti(st.mucusCharacteristics, code);
          }),
      ),
    );
  }
  parts.push(
    sectionLabel(t('sheet.frequency')),
    toggleGroup(
      'freq',
      t('sheet.frequency'),
      frequencyCodes.map((code) => ({ code, label: frequencyLabels[code] ?? code, active: s.frequency === code })),
      (code) =>
        actions.change((st) => {
          st.frequency = toggleSingle(st.frequency, code);
        }),
    ),
  );
  parts.push(
    switchRow(view, actions, { cls: 'peak-toggle', key: 'peak', label: t('sheet.peakDay'), hint: t('sheet.peakDayHint') }, 'isPeakDay'),
  );
  return parts;
}

function notesField(view: SheetView, actions: SheetActions): HTMLElement[] {
  const notes = h('textarea', {
    placeholder: t('sheet.notesPlaceholder'),
    value: view.state.notes,
    attrs: { 'aria-label': t('sheet.notes'), 'data-focus-key': 'notes' },
    on: { input: () => actions.setNotes(notes.value) },
  });
  return [sectionLabel(t('sheet.notes')), notes];
}

function actionRow(view: SheetView, actions: SheetActions): HTMLElement[] {
  const dateOk = canSave(view.state);
  const hint = !dateOk && h('p', { class: 'obs-form-hint', attrs: { role: 'status' } }, t('sheet.chooseDate'));
  const row = h(
    'div',
    { class: 'obs-form-actions' },
    view.editing &&
      h(
        'button',
        {
          type: 'button',
          class: ['btn btn-danger', view.busy === 'delete' && 'btn-loading'],
          disabled: view.busy !== undefined,
          attrs: { 'data-focus-key': 'delete' },
          on: { click: () => actions.remove() },
        },
        t('sheet.delete'),
      ),
    h(
      'button',
      {
        type: 'button',
        class: ['btn btn-primary', view.busy === 'save' && 'btn-loading'],
        disabled: view.busy !== undefined || !dateOk,
        attrs: { 'data-focus-key': 'save' },
        on: { click: () => actions.save() },
      },
      t('sheet.save'),
    ),
  );
  return hint ? [hint, row] : [row];
}

/** Everything below the date line, top to bottom. */
export function buildBody(view: SheetView, actions: SheetActions): HTMLElement[] {
  const flow = isFlowOnly(view.state.bleeding);
  const row = (cls: string, key: string, label: string, hint: string | undefined, field: Parameters<typeof switchRow>[3]): HTMLElement =>
    switchRow(view, actions, { cls, key, label, hint }, field);
  return [
    buildPreview(view),
    ...bleedingFields(view, actions),
    ...(flow ? [h('p', { class: 'obs-flow-note' }, t('sheet.flowNote'))] : mucusFields(view, actions)),
    row('peak-toggle', 'cycle-start', t('sheet.cycleStart'), t('sheet.cycleStartHint'), 'isCycleStart'),
    ...(flow
      ? []
      : [row('peak-toggle', 'bip', t('sheet.infertilePattern'), t('sheet.infertilePatternHint'), 'isBIP'), buildSameness(view)]),
    row('intercourse-toggle', 'intercourse', t('sheet.intercourse'), undefined, 'intercourse'),
    ...notesField(view, actions),
    ...actionRow(view, actions),
  ];
}
