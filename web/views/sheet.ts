import '../static/styles/sheet.css';
import {
  bleedingCodes, bleedingLabels, characteristicCodes, characteristicLabels, codeText,
  dryStretchCodes, frequencyCodes, frequencyLabels, mucusLabels, mucusStretchCodes,
} from '../core/codes';
import { CycleService, type StampContext } from '../core/cycles';
import { addDays, isValidLocalDate, shortDateLabel, weekdayLabel } from '../core/dates';
import type { LocalDate, Observation } from '../core/records';
import { renderStamp } from '../core/stamps';
import { ObservationService } from '../data/observations';
import { h } from './dom';
import { arrowIcon } from './icons';
import {
  buildRecord, canSave, initialState, isFlowOnly, neighbourDates, previewCode, previewDateLabel,
  previewRecord, toggleMulti, toggleSingle, type SheetState,
} from './sheet-state';
import { createSwitch } from './switch';
import { showToast } from './toast';

/** In-memory mode: lookups and writes go here instead of the database. */
export interface ObservationSheetSource {
  observations: Observation[];
  onSave(record: Observation): void | Promise<void>;
  onDelete(date: LocalDate): void | Promise<void>;
}

type Hint = 'red' | 'green' | 'white';

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';
const FLOW_NOTE = 'On heavy and moderate flow days, only the bleeding is recorded \u2014 mucus can\u2019t be assessed through the flow.';
const BIP_HINT = 'If using yellow stamps, is today essentially the same as yesterday? If yes, mark yellow. Otherwise you may have reached a point of change.';

function errorText(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : fallback;
}

/** "Wed, Jan 1 2025"; the raw text for a stored date that is not a calendar day. */
function longDateLabel(date: LocalDate): string {
  if (!isValidLocalDate(date)) return String(date);
  return `${weekdayLabel(date)}, ${shortDateLabel(date)} ${date.slice(0, 4)}`;
}

/**
 * Opens the entry sheet for `date`: edit mode on `observation`, create mode
 * without one. `onDone` runs after a Save or Delete, once the sheet is gone.
 * With `source`, lookups of other days and all writes go to it instead of the
 * database.
 */
export function openObservationSheet(
  date: LocalDate,
  observation?: Observation,
  onDone?: () => void,
  source?: ObservationSheetSource,
): void {
  let editing: Observation | undefined = observation;
  let state: SheetState = initialState(date, observation);
  let context: StampContext = {};
  let yesterday: Observation | undefined;
  let yesterdayLoaded = false;
  let allDates: LocalDate[] | undefined;
  let neighbours: { prev?: LocalDate; next?: LocalDate } = {};
  let loadSeq = 0;
  let moveSeq = 0;
  let busy: 'save' | 'delete' | undefined;
  let closed = false;
  let pointerDownOnBackdrop = false;
  const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;

  const title = (): string => (editing ? 'Edit Observation' : 'New Observation');
  // Focusable by pointer only, so a click on plain text keeps the focus in the sheet.
  const content = h('div', { class: 'modal-content obs-sheet', attrs: { tabindex: -1 } });
  const overlay = h('div', {
    class: 'modal-overlay',
    attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-label': title() },
  }, content);

  // Create mode keeps its header and date input across rebuilds, so a date
  // being typed is never interrupted.
  const createTop: HTMLElement[] = [];

  // ---- building blocks ----

  const sectionLabel = (text: string): HTMLElement => h('div', { class: 'section-label' }, text);

  function toggleGroup(
    key: string,
    items: { code: string; label: string; active: boolean }[],
    onTap: (code: string) => void,
    hint?: Hint,
  ): HTMLElement {
    return h('div', { class: 'toggle-group', attrs: { role: 'group' } }, items.map((item) =>
      h('button', {
        type: 'button',
        class: ['toggle-btn', item.active && 'active', hint && `toggle-hint-${hint}`],
        attrs: { 'aria-pressed': item.active ? 'true' : 'false', 'data-focus-key': `${key}-${item.code}` },
        on: { click: () => { if (!busy) onTap(item.code); } },
      }, item.label)));
  }

  function switchRow(cls: string, key: string, label: string, hintText: string | undefined, checked: boolean, set: (on: boolean) => void): HTMLElement {
    const sw = createSwitch(checked, (on) => { if (busy) return; set(on); render(); }, { ariaLabel: label, key });
    const input = sw.querySelector('input')!;
    const clickText = (): void => { if (!busy) input.click(); };
    if (hintText === undefined) {
      return h('div', { class: cls }, sw, h('span', { class: 'obs-switch-text', on: { click: clickText } }, label));
    }
    return h('div', { class: cls },
      h('div', { class: 'peak-toggle-label', on: { click: clickText } },
        h('span', { class: 'peak-toggle-title' }, label),
        h('span', { class: 'peak-toggle-hint' }, hintText)),
      sw);
  }

  const labelled = (table: Readonly<Record<string, string>>) => (code: string): string => `${code} - ${table[code] ?? code}`;

  // ---- the content ----

  function buildHeader(): HTMLElement {
    const nav = (dir: 'prev' | 'next'): HTMLElement => {
      const target = dir === 'prev' ? neighbours.prev : neighbours.next;
      return h('button', {
        type: 'button',
        class: 'obs-form-nav',
        disabled: !target,
        attrs: { 'aria-label': dir === 'prev' ? 'Previous observation' : 'Next observation', 'data-focus-key': `nav-${dir}` },
        on: { click: () => { if (!busy && target) void moveTo(target); } },
      }, arrowIcon(dir === 'prev' ? 'left' : 'right'));
    };
    return h('div', { class: 'obs-form-header' },
      h('div', { class: 'obs-form-title-group' },
        editing && nav('prev'),
        h('h2', null, title()),
        editing && nav('next')),
      h('button', {
        type: 'button',
        class: 'obs-form-close',
        attrs: { 'aria-label': 'Close', 'data-focus-key': 'close' },
        on: { click: () => close() },
      }, '\u00D7'));
  }

  function buildDateLine(): HTMLElement {
    if (editing) return h('div', { class: 'obs-form-date' }, longDateLabel(state.date));
    const input = h('input', {
      type: 'date',
      value: isValidLocalDate(state.date) ? state.date : '',
      attrs: { 'aria-label': 'Observation date', 'data-focus-key': 'date', required: true },
    });
    const onDate = (): void => {
      if (busy || input.value === state.date) return;
      state.date = input.value;
      load();
      render();
    };
    input.addEventListener('input', onDate);
    input.addEventListener('change', onDate);
    return h('div', { class: 'obs-form-date' }, h('label', { class: 'obs-form-date-label' }, h('span', null, 'Date'), input));
  }

  function buildPreview(): HTMLElement {
    return h('div', { class: 'obs-preview' },
      h('span', { class: 'obs-preview-date' }, previewDateLabel(state.date)),
      renderStamp(previewRecord(state, context), { large: true, showCode: false }),
      h('span', { class: 'obs-preview-code' }, previewCode(state)));
  }

  function buildSameness(): HTMLElement {
    const shown: (Node | string)[] = [];
    if (yesterday) {
      shown.push(renderStamp(yesterday, { showCode: false }));
      shown.push(h('span', { class: 'obs-esq-code' }, codeText(
        yesterday.bleeding, yesterday.mucusStretch, yesterday.mucusCharacteristics, yesterday.frequency, yesterday.brown)));
    } else {
      shown.push(h('span', { class: 'obs-esq-code' }, yesterdayLoaded ? 'No observation recorded' : ''));
    }
    return h('div', { class: 'obs-esq' },
      h('span', { class: 'obs-esq-label' }, 'Yesterday'),
      shown,
      h('span', { class: 'obs-esq-q' }, 'Essentially the same today?'));
  }

  function buildBody(): HTMLElement[] {
    const s = state;
    const flow = isFlowOnly(s.bleeding);
    const parts: HTMLElement[] = [buildPreview()];

    parts.push(sectionLabel('Bleeding'), toggleGroup('bleeding',
      bleedingCodes.map((code) => ({ code, label: labelled(bleedingLabels)(code), active: s.bleeding === code })),
      (code) => { s.bleeding = toggleSingle(s.bleeding, code); render(); }, 'red'));
    parts.push(switchRow('intercourse-toggle', 'brown', 'Brown', undefined, s.brown, (on) => { s.brown = on; }));

    if (flow) {
      parts.push(h('p', { class: 'obs-flow-note' }, FLOW_NOTE));
    } else {
      const setStretch = (code: string): void => { s.mucusStretch = toggleSingle(s.mucusStretch, code); render(); };
      parts.push(sectionLabel('Vulvar Observation (Non-Mucus)'), toggleGroup('stretch',
        dryStretchCodes.map((code) => ({ code, label: labelled(mucusLabels)(code), active: s.mucusStretch === code })),
        setStretch, 'green'));
      parts.push(sectionLabel('Cervical Mucus'), toggleGroup('stretch',
        mucusStretchCodes.map((code) => ({ code, label: labelled(mucusLabels)(code), active: s.mucusStretch === code })),
        setStretch, 'white'));
      if (s.mucusStretch !== undefined && mucusStretchCodes.includes(s.mucusStretch)) {
        parts.push(sectionLabel('Mucus Characteristics'), toggleGroup('char',
          characteristicCodes.map((code) => ({ code, label: labelled(characteristicLabels)(code), active: s.mucusCharacteristics.includes(code) })),
          (code) => { s.mucusCharacteristics = toggleMulti(s.mucusCharacteristics, code); render(); }));
      }
      parts.push(sectionLabel('Frequency'), toggleGroup('freq',
        frequencyCodes.map((code) => ({ code, label: frequencyLabels[code] ?? code, active: s.frequency === code })),
        (code) => { s.frequency = toggleSingle(s.frequency, code); render(); }));
      parts.push(switchRow('peak-toggle', 'peak', 'Peak Day', 'Mark as the last day of peak-type mucus', s.isPeakDay, (on) => { s.isPeakDay = on; }));
    }

    parts.push(switchRow('peak-toggle', 'cycle-start', 'First Day of Cycle', 'Force this observation to start a new cycle', s.isCycleStart, (on) => { s.isCycleStart = on; }));

    if (!flow) {
      parts.push(switchRow('peak-toggle', 'bip', 'Infertile pattern', BIP_HINT, s.isBIP, (on) => { s.isBIP = on; }));
      parts.push(buildSameness());
    }

    parts.push(switchRow('intercourse-toggle', 'intercourse', 'Intercourse', undefined, s.intercourse, (on) => { s.intercourse = on; }));
    const notes = h('textarea', {
      placeholder: 'Optional notes...',
      value: s.notes,
      attrs: { 'aria-label': 'Notes', 'data-focus-key': 'notes' },
      on: { input: () => { state.notes = notes.value; } },
    });
    parts.push(sectionLabel('Notes'), notes);

    const dateOk = canSave(s);
    if (!dateOk) {
      parts.push(h('p', { class: 'obs-form-hint', attrs: { role: 'status' } }, 'Choose a date to save this observation.'));
    }
    parts.push(h('div', { class: 'obs-form-actions' },
      editing && h('button', {
        type: 'button',
        class: ['btn btn-danger', busy === 'delete' && 'btn-loading'],
        disabled: busy !== undefined,
        attrs: { 'data-focus-key': 'delete' },
        on: { click: () => void remove() },
      }, 'Delete'),
      h('button', {
        type: 'button',
        class: ['btn btn-primary', busy === 'save' && 'btn-loading'],
        disabled: busy !== undefined || !dateOk,
        attrs: { 'data-focus-key': 'save' },
        on: { click: () => void save() },
      }, 'Save')));
    return parts;
  }

  /** Rebuilds the content from the state, keeping focus, caret and scroll position. */
  function render(): void {
    if (closed) return;
    const active = document.activeElement;
    const focusKey = active instanceof HTMLElement && content.contains(active) ? active.dataset.focusKey : undefined;
    const selection = active instanceof HTMLTextAreaElement ? [active.selectionStart, active.selectionEnd] as const : undefined;
    const scrollTop = content.scrollTop;

    if (editing) {
      content.replaceChildren(buildHeader(), buildDateLine(), ...buildBody());
    } else {
      if (!createTop.length) {
        createTop.push(buildHeader(), buildDateLine());
        content.replaceChildren(...createTop);
      }
      const last = createTop[createTop.length - 1]!;
      while (content.lastChild && content.lastChild !== last) content.lastChild.remove();
      content.append(...buildBody());
    }

    content.scrollTop = scrollTop;
    if (focusKey !== undefined && !content.contains(document.activeElement)) {
      const target = content.querySelector<HTMLElement>(`[data-focus-key="${focusKey}"]`);
      if (target && !(target as HTMLButtonElement).disabled) {
        target.focus({ preventScroll: true });
        if (selection && target instanceof HTMLTextAreaElement) target.setSelectionRange(selection[0], selection[1]);
      } else {
        focusables()[0]?.focus({ preventScroll: true });
      }
    }
  }

  // ---- loads ----

  /** Resets what was loaded and starts the loads for the state's date; results for an older date are dropped. */
  function load(): void {
    const seq = ++loadSeq;
    const forDate = state.date;
    const current = (): boolean => !closed && seq === loadSeq && state.date === forDate;
    context = {};
    yesterday = undefined;
    yesterdayLoaded = false;

    if (!isValidLocalDate(forDate)) {
      yesterdayLoaded = true;
      neighbours = {};
      return;
    }

    CycleService.getStampContext(forDate).then((ctx) => {
      if (!current()) return;
      context = ctx ?? {};
      render();
    }, () => {});

    const yesterdayDate = addDays(forDate, -1);
    const lookup = source
      ? Promise.resolve(source.observations.find((o) => o.date === yesterdayDate))
      : ObservationService.getByDate(yesterdayDate);
    lookup.then((obs) => {
      if (!current()) return;
      yesterday = obs;
      yesterdayLoaded = true;
      render();
    }, () => {
      if (!current()) return;
      yesterdayLoaded = true;
      render();
    });

    if (editing) {
      const all = source
        ? Promise.resolve(source.observations.map((o) => o.date).sort())
        : ObservationService.getAll().then((list) => list.map((o) => o.date));
      all.then((dates) => {
        if (!current()) return;
        allDates = dates;
        neighbours = neighbourDates(dates, forDate);
        render();
      }, () => {});
    }
  }

  async function moveTo(target: LocalDate): Promise<void> {
    const seq = ++moveSeq;
    let found: Observation | undefined;
    try {
      found = source ? source.observations.find((o) => o.date === target) : await ObservationService.getByDate(target);
    } catch (err) {
      showToast(errorText(err, 'Could not open that observation.'), 'error');
      return;
    }
    if (closed || seq !== moveSeq || !found || busy) return;
    editing = found;
    state = initialState(target, found);
    // The list of dates cannot change while the sheet is open (it writes
    // nothing before Save or Delete), so the buttons are right at once.
    neighbours = allDates ? neighbourDates(allDates, state.date) : {};
    overlay.setAttribute('aria-label', title());
    load();
    render();
  }

  // ---- actions ----

  async function save(): Promise<void> {
    if (busy || closed) return;
    if (!canSave(state)) {
      showToast('Choose a valid date before saving.', 'error');
      return;
    }
    const record = buildRecord(state, editing);
    await write('save', () => (source ? source.onSave(record) : ObservationService.save(record)),
      'Could not save this observation.');
  }

  async function remove(): Promise<void> {
    if (busy || closed || !editing) return;
    const day = state.date;
    await write('delete', () => (source ? source.onDelete(day) : ObservationService.delete(day)),
      'Could not delete this observation.');
  }

  /** Runs a save or delete; on failure the sheet stays open with the input and says why. */
  async function write(kind: 'save' | 'delete', run: () => unknown, failure: string): Promise<void> {
    busy = kind;
    render();
    try {
      await run();
    } catch (err) {
      busy = undefined;
      render();
      showToast(errorText(err, failure), 'error');
      return;
    }
    finish();
  }

  function finish(): void {
    teardown();
    onDone?.();
  }

  function close(): void {
    if (busy || closed) return;
    teardown();
  }

  function teardown(): void {
    closed = true;
    overlay.remove();
    document.removeEventListener('focusin', keepFocus);
    document.removeEventListener('keydown', onKeydown);
    if (opener?.isConnected) opener.focus({ preventScroll: true });
  }

  // ---- keyboard, focus and backdrop ----

  function focusables(): HTMLElement[] {
    return [...content.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !(el as HTMLButtonElement).disabled);
  }

  const isTopmost = (): boolean => {
    const overlays = document.querySelectorAll('.modal-overlay');
    return overlays[overlays.length - 1] === overlay;
  };

  /** Focus that escapes the open sheet (a rebuild, a click on the page) comes back to it. */
  function keepFocus(ev: FocusEvent): void {
    if (closed || !isTopmost() || overlay.contains(ev.target as Node)) return;
    focusables()[0]?.focus({ preventScroll: true });
  }

  /** Keys count while the focus is in the sheet, or nowhere (after a click on plain text in it). */
  function onKeydown(ev: KeyboardEvent): void {
    const active = document.activeElement;
    if (closed || !isTopmost() || !(active === null || active === document.body || overlay.contains(active))) return;
    if (ev.key === 'Escape') {
      ev.preventDefault();
      ev.stopPropagation();
      close();
      return;
    }
    if (ev.key !== 'Tab') return;
    const items = focusables();
    if (!items.length) return;
    const first = items[0]!;
    const last = items[items.length - 1]!;
    const inside = active !== content && content.contains(active);
    if (ev.shiftKey && (active === first || !inside)) {
      ev.preventDefault();
      last.focus();
    } else if (!ev.shiftKey && (active === last || !inside)) {
      ev.preventDefault();
      first.focus();
    }
  }
  // Only a press that starts and ends on the backdrop closes the sheet, so a
  // text selection dragged out of the notes field does not.
  overlay.addEventListener('mousedown', (ev) => { pointerDownOnBackdrop = ev.target === overlay; });
  overlay.addEventListener('click', (ev) => {
    if (ev.target === overlay && pointerDownOnBackdrop) close();
    pointerDownOnBackdrop = false;
  });

  load();
  render();
  document.body.appendChild(overlay);
  document.addEventListener('focusin', keepFocus);
  document.addEventListener('keydown', onKeydown);
  requestAnimationFrame(() => {
    if (closed) return;
    const first = content.querySelector<HTMLElement>('button:not([disabled]), input, textarea');
    first?.focus({ preventScroll: true });
  });
}
