import '../../static/styles/sheet.css';
import { addDays, isFutureDate, isValidLocalDate, longDateLabel } from '../../core/dates';
import { t } from '../../core/i18n';
import type { LocalDate, Observation } from '../../core/records';
import { dayText, type ExplainFacts } from '../../core/explain';
import { announce, refocusAfterRedraw } from '../shell/a11y';
import type { StampContext } from '../../core/stamps';
import { CycleService } from '../../data/cycles';
import { recoverFrom } from '../../data/db';
import { ObservationService, StaleDayError } from '../../data/observations';
import { classifyStorageError, storageFailureMessage } from '../../data/storage-errors';
import { openModal, type Modal } from '../shell/modal';
import { buildBody, buildDateLine, buildHeader, dayLabel, type SheetActions, type SheetView } from './sheet-fields';
import {
  buildRecord,
  canSave,
  initialState,
  isChanged,
  neighbourDates,
  sameStoredDay,
  type SheetDraft,
  type SheetState,
} from './sheet-state';
import { showToast } from '../shell/toast';
import { askChoice } from '../shell/choice-dialog';

/** In-memory mode: lookups and writes go here instead of the database. */
export interface ObservationSheetSource {
  observations: Observation[];
  onSave(record: Observation): void | Promise<void>;
  onDelete(date: LocalDate): void | Promise<void>;
}

function errorText(err: unknown, fallback: string): string {
  return err instanceof Error && err.message ? err.message : fallback;
}

/** Asks before a day after today is saved; true when she agrees. */
async function confirmFutureDate(date: LocalDate, now = new Date()): Promise<boolean> {
  const answer = await askChoice({
    title: t('sheet.futureTitle'),
    paragraphs: [t('sheet.futureBody', { date: longDateLabel(date, now.getFullYear()) })],
    choices: [{ value: true, label: t('sheet.save'), kind: 'primary' }],
  });
  return answer === true;
}

/** Asks before a day is deleted; true when she agrees. */
export function confirmDelete(date: LocalDate): boolean {
  return window.confirm(t('sheet.confirmDelete', { day: dayLabel(date) }));
}

let openingDay = false;

/**
 * Opens the sheet on what is stored for `date`: edit mode on the recorded
 * day, create mode when there is none. A failed read opens nothing.
 */
export async function openDaySheet(date: LocalDate, onDone?: (date: LocalDate) => void): Promise<void> {
  if (openingDay) return;
  openingDay = true;
  let stored: Observation | undefined;
  try {
    stored = await ObservationService.getByDate(date);
  } catch (err) {
    await recoverFrom(err);
    showToast(t('sheet.readFailed', { day: dayLabel(date) }), 'error');
    return;
  } finally {
    openingDay = false;
  }
  openObservationSheet(date, stored, onDone);
}

/**
 * Opens the entry sheet for `date`: edit mode on `observation`, create mode
 * without one. `onDone` runs after a Save or Delete, once the sheet is gone,
 * with the date written (the sheet may have moved to another day).
 * With `source`, lookups of other days and all writes go to it instead of the
 * database.
 */
export function openObservationSheet(
  date: LocalDate,
  observation?: Observation,
  onDone?: (date: LocalDate) => void,
  source?: ObservationSheetSource,
): void {
  new ObservationSheet(date, observation, onDone, source);
}

/** The open sheet that writes to the database; its input is what a replaced page must not lose. */
let databaseSheet: ObservationSheet | undefined;

/** The input of the open database sheet; undefined when none is open. */
export function openSheetDraft(): SheetDraft | undefined {
  return databaseSheet?.draft();
}

/**
 * Opens the sheet again with the input of `draft`, not yet saved. A draft of
 * an edit edits the stored day again; when that day is gone, it becomes a new one.
 */
export async function reopenObservationSheet(draft: SheetDraft, onDone?: () => void): Promise<void> {
  const stored = draft.editing ? await ObservationService.getByDate(draft.state.date).catch(() => undefined) : undefined;
  new ObservationSheet(draft.state.date, stored, onDone, undefined, draft.state);
}

/** Focus, caret and scroll position, kept across a rebuild. */
interface KeptFocus {
  focusKey?: string;
  selection?: readonly [number, number];
  scrollTop: number;
}

/** One open sheet: its state, its loads, and Save and Delete. The fields are built by sheet-fields. */
class ObservationSheet {
  /** The stored record the sheet shows and edits; none in create mode, where the date had no record when looked up. */
  private editing: Observation | undefined;
  /** In create mode, the last date found without a stored record: where the date goes back when she keeps her entry. */
  private freeDate: LocalDate | undefined;
  private state: SheetState;
  private context: StampContext = {};
  private facts: ExplainFacts = {};
  private yesterday: Observation | undefined;
  private yesterdayLoaded = false;
  private allDates: LocalDate[] | undefined;
  private neighbours: { prev?: LocalDate; next?: LocalDate } = {};
  private loadSeq = 0;
  private moveSeq = 0;
  private busy: 'save' | 'delete' | undefined;
  /** A question before Save is open: further presses of Save wait for its answer. */
  private asking = false;
  private closed = false;
  private readonly modal: Modal;
  /** Create mode keeps its header and date input across rebuilds, so a date being typed is never interrupted. */
  private readonly createTop: HTMLElement[] = [];
  private readonly actions: SheetActions;

  constructor(
    date: LocalDate,
    observation: Observation | undefined,
    private readonly onDone: ((date: LocalDate) => void) | undefined,
    private readonly source: ObservationSheetSource | undefined,
    input?: SheetState,
  ) {
    this.editing = observation;
    this.state = input ?? initialState(date, observation);
    this.actions = this.bindActions();
    this.modal = openModal({
      label: this.title(),
      contentClass: 'obs-sheet',
      canClose: () => !this.busy,
      onClose: () => {
        this.closed = true;
        if (databaseSheet === this) databaseSheet = undefined;
      },
    });
    // eslint-disable-next-line @typescript-eslint/no-this-alias -- the one open sheet on the database
    if (!source) databaseSheet = this;
    this.load();
    this.render();
  }

  draft(): SheetDraft {
    return { editing: this.editing !== undefined, state: { ...this.state, mucusCharacteristics: [...this.state.mucusCharacteristics] } };
  }

  private title(): string {
    return t(this.editing ? 'sheet.titleEdit' : 'sheet.titleNew');
  }

  private bindActions(): SheetActions {
    return {
      change: (edit) => {
        if (this.busy) return;
        edit(this.state);
        this.render();
      },
      setDate: (value) => {
        if (this.busy || value === this.state.date) return;
        this.state.date = value;
        this.load();
        this.render();
      },
      setNotes: (value) => {
        this.state.notes = value;
      },
      moveTo: (date) => {
        if (!this.busy) void this.moveTo(date);
      },
      closeButton: () => this.modal.closeButton({ class: 'obs-form-close', attrs: { 'data-focus-key': 'close' } }),
      save: () => void this.save(),
      remove: () => void this.remove(),
    };
  }

  private view(): SheetView {
    return {
      state: this.state,
      editing: this.editing !== undefined,
      title: this.title(),
      context: this.context,
      facts: this.facts,
      yesterday: this.yesterday,
      yesterdayLoaded: this.yesterdayLoaded,
      neighbours: this.neighbours,
      busy: this.busy,
    };
  }

  /** Rebuilds the content from the state, keeping focus, caret and scroll position. */
  private render(): void {
    if (this.closed) return;
    const content = this.modal.content;
    const kept = this.keepFocus();
    const view = this.view();
    if (view.editing) {
      content.replaceChildren(buildHeader(view, this.actions), buildDateLine(view, this.actions), ...buildBody(view, this.actions));
    } else {
      if (!this.createTop.length) {
        this.createTop.push(buildHeader(view, this.actions), buildDateLine(view, this.actions));
        content.replaceChildren(...this.createTop);
      }
      const last = this.createTop[this.createTop.length - 1]!;
      while (content.lastChild && content.lastChild !== last) content.lastChild.remove();
      content.append(...buildBody(view, this.actions));
    }
    this.restoreFocus(kept);
  }

  private keepFocus(): KeptFocus {
    const active = document.activeElement;
    const content = this.modal.content;
    return {
      focusKey: active instanceof HTMLElement && content.contains(active) ? active.dataset.focusKey : undefined,
      selection: active instanceof HTMLTextAreaElement ? [active.selectionStart, active.selectionEnd] : undefined,
      scrollTop: content.scrollTop,
    };
  }

  private restoreFocus({ focusKey, selection, scrollTop }: KeptFocus): void {
    const content = this.modal.content;
    content.scrollTop = scrollTop;
    if (focusKey === undefined || content.contains(document.activeElement)) return;
    const target = content.querySelector<HTMLElement>(`[data-focus-key="${focusKey}"]`);
    if (target && !(target as HTMLButtonElement).disabled) {
      target.focus({ preventScroll: true });
      if (selection && target instanceof HTMLTextAreaElement) target.setSelectionRange(selection[0], selection[1]);
    } else {
      this.modal.focusables()[0]?.focus({ preventScroll: true });
    }
  }

  // ---- loads ----

  /** Resets what was loaded and starts the loads for the state's date; results for an older date are dropped. */
  private load(): void {
    const seq = ++this.loadSeq;
    const forDate = this.state.date;
    const current = (): boolean => !this.closed && seq === this.loadSeq && this.state.date === forDate;
    this.context = {};
    this.facts = {};
    this.yesterday = undefined;
    this.yesterdayLoaded = false;
    if (!isValidLocalDate(forDate)) {
      this.yesterdayLoaded = true;
      this.neighbours = {};
      return;
    }
    this.loadContext(forDate, current);
    this.loadYesterday(forDate, current);
    this.loadStored(forDate, current);
    if (this.editing) this.loadNeighbours(forDate, current);
  }

  /**
   * The stored record the sheet shows. A record without a database key (a
   * sample day opened as a new one) is not stored; in-memory mode compares
   * with its own list.
   */
  private shownStored(): Observation | undefined {
    return this.source || this.editing?.id !== undefined ? this.editing : undefined;
  }

  private lookup(date: LocalDate): Promise<Observation | undefined> {
    return this.source ? Promise.resolve(this.source.observations.find((o) => o.date === date)) : ObservationService.getByDate(date);
  }

  /** Reads what is stored for the sheet's date, so the sheet never stays on a day that is not the stored one. */
  private loadStored(date: LocalDate, current: () => boolean): void {
    this.lookup(date).then(
      (stored) => {
        if (current() && !this.busy) this.meetStored(stored);
      },
      () => {},
    );
  }

  /**
   * What is stored for the date differs from what the sheet shows. Untouched,
   * the sheet shows the stored day. A new day's entry on a recorded date asks:
   * open the recorded day, or keep the entry and go back to a free date. An
   * edit whose day changed meanwhile is left to Save, which will not write it.
   */
  private meetStored(stored: Observation | undefined): void {
    const shown = this.shownStored();
    if (sameStoredDay(stored, shown)) {
      if (!shown) this.freeDate = this.state.date;
      return;
    }
    if (!isChanged(this.state, this.editing)) {
      this.show(stored);
      return;
    }
    if (!stored || shown) return;
    const day = dayLabel(this.state.date);
    const open = window.confirm(
      this.freeDate ? t('sheet.alreadySavedBack', { day, free: dayLabel(this.freeDate) }) : t('sheet.alreadySavedChoose', { day }),
    );
    if (this.closed) return;
    if (open) {
      this.show(stored);
      return;
    }
    this.state.date = this.freeDate ?? '';
    this.createTop.length = 0;
    this.load();
    this.render();
  }

  /** Shows the stored day of the sheet's date: edit mode on a record, a blank new day without one. */
  private show(stored: Observation | undefined): void {
    this.editing = stored;
    this.state = initialState(this.state.date, stored);
    this.neighbours = {};
    this.createTop.length = 0;
    this.modal.setLabel(this.title());
    this.load();
    this.render();
  }

  private loadContext(date: LocalDate, current: () => boolean): void {
    CycleService.getStampDetails(date).then(
      ({ context, facts }) => {
        if (!current()) return;
        this.context = context;
        this.facts = facts;
        this.render();
      },
      () => {},
    );
  }

  private loadYesterday(date: LocalDate, current: () => boolean): void {
    const yesterdayDate = addDays(date, -1);
    const lookup = this.source
      ? Promise.resolve(this.source.observations.find((o) => o.date === yesterdayDate))
      : ObservationService.getByDate(yesterdayDate);
    const loaded = (obs?: Observation): void => {
      if (!current()) return;
      this.yesterday = obs;
      this.yesterdayLoaded = true;
      this.render();
    };
    lookup.then(loaded, () => loaded(undefined));
  }

  private loadNeighbours(date: LocalDate, current: () => boolean): void {
    const all = this.source
      ? Promise.resolve(this.source.observations.map((o) => o.date).sort())
      : ObservationService.getAll().then((list) => list.map((o) => o.date));
    all.then(
      (dates) => {
        if (!current()) return;
        this.allDates = dates;
        this.neighbours = neighbourDates(dates, date);
        this.render();
      },
      () => {},
    );
  }

  private async moveTo(target: LocalDate): Promise<void> {
    const seq = ++this.moveSeq;
    let found: Observation | undefined;
    try {
      found = this.source ? this.source.observations.find((o) => o.date === target) : await ObservationService.getByDate(target);
    } catch (err) {
      showToast(errorText(err, t('sheet.openFailed')), 'error');
      return;
    }
    if (this.closed || seq !== this.moveSeq || !found || this.busy) return;
    this.editing = found;
    this.state = initialState(target, found);
    // The list of dates cannot change while the sheet is open (it writes
    // nothing before Save or Delete), so the buttons are right at once.
    this.neighbours = this.allDates ? neighbourDates(this.allDates, this.state.date) : {};
    this.modal.setLabel(this.title());
    this.load();
    this.render();
  }

  // ---- actions ----

  private async save(): Promise<void> {
    if (this.busy || this.closed || this.asking) return;
    if (!canSave(this.state)) {
      showToast(t('sheet.invalidDate'), 'error');
      return;
    }
    if (isFutureDate(this.state.date, new Date()) && !(await this.confirmFuture())) return;
    const record = buildRecord(this.state, this.editing);
    const source = this.source;
    await this.write('save', (stored) => (source ? source.onSave(record) : ObservationService.save(record, { stored })));
  }

  /** Asks about a date after today; Cancel leaves the sheet open with her input. */
  private async confirmFuture(): Promise<boolean> {
    this.asking = true;
    try {
      return (await confirmFutureDate(this.state.date)) && !this.busy && !this.closed;
    } finally {
      this.asking = false;
    }
  }

  private async remove(): Promise<void> {
    if (this.busy || this.closed || !this.editing) return;
    const day = this.state.date;
    if (!confirmDelete(day) || this.closed) return;
    const source = this.source;
    await this.write('delete', (stored) => (source ? source.onDelete(day) : ObservationService.delete(day, { stored })));
  }

  /**
   * The stored day changed after the sheet showed it (another window, a sync):
   * nothing is written over it. A changed or new record is shown instead; a
   * record deleted meanwhile leaves her entry as a new day, or, for a Delete,
   * nothing more to do.
   */
  private staleWrite(kind: 'save' | 'delete', stored: Observation | undefined): void {
    const day = this.state.date;
    const label = dayLabel(day);
    if (stored) {
      const key = this.shownStored()
        ? kind === 'save'
          ? 'sheet.changedNotSaved'
          : 'sheet.changedNotDeleted'
        : kind === 'save'
          ? 'sheet.takenNotSaved'
          : 'sheet.takenNotDeleted';
      this.show(stored);
      showToast(t(key, { day: label }), 'error');
    } else if (kind === 'save') {
      this.editing = undefined;
      this.freeDate = day;
      this.createTop.length = 0;
      this.modal.setLabel(this.title());
      this.load();
      this.render();
      showToast(t('sheet.deletedMeanwhile', { day: label }), 'error');
    } else {
      this.modal.close('done');
      this.onDone?.(day);
      showToast(t('sheet.alreadyDeleted', { day: label }), 'info');
    }
  }

  /**
   * Runs a save or delete; on failure the sheet stays open with the input and
   * says why. Nothing is retried behind her back: after a lost database
   * connection is reopened, pressing the button again repeats the write.
   */
  private async write(kind: 'save' | 'delete', run: (shown: Observation | undefined) => unknown): Promise<void> {
    this.busy = kind;
    this.render();
    const shown = this.shownStored();
    try {
      // Written only over the record she saw (or none, for a new day): checked
      // here, and again inside the write's transaction for the database.
      const stored = await this.lookup(this.state.date);
      if (!sameStoredDay(stored, shown)) {
        this.busy = undefined;
        if (!this.closed) this.staleWrite(kind, stored);
        return;
      }
      await run(shown);
    } catch (err) {
      if (err instanceof StaleDayError) {
        this.busy = undefined;
        if (!this.closed) this.staleWrite(kind, err.stored);
        return;
      }
      await recoverFrom(err);
      // The day itself was written; only the derived stamps lag behind.
      if (classifyStorageError(err) === 'derived') {
        showToast(storageFailureMessage(err, kind), 'error');
        this.modal.close('done');
        this.onDone?.(this.state.date);
        return;
      }
      this.busy = undefined;
      this.render();
      showToast(storageFailureMessage(err, kind), 'error');
      return;
    }
    const day = this.state.date;
    this.modal.close('done');
    this.onDone?.(day);
    announce(t(kind === 'save' ? 'sheet.announceSaved' : 'sheet.announceDeleted', { day: dayText(day) }));
    refocusAfterRedraw(day);
  }
}
