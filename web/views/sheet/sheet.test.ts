// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { StampContext } from '../../core/stamps';
import type { Observation } from '../../core/records';
import { initialState } from './sheet-state';

// Stamp contexts are served by a controllable fake so load order can be chosen.
const pending = new Map<string, (ctx: StampContext) => void>();
vi.mock('../../data/cycles', () => ({
  CycleService: {
    getStampDetails: (date: string) =>
      new Promise<StampContext>((resolve) => pending.set(date, resolve)).then((context) => ({
        context,
        facts: context.inFertileWindow ? { firstMucusDay: '2025-01-15' } : {},
      })),
    getAll: async () => [],
    evaluateCycles: async () => {},
  },
}));
const save = vi.fn<(o: Observation) => Promise<void>>();
const remove = vi.fn<(date: string) => Promise<void>>(async () => {});
const stored = new Map<string, Observation>();
vi.mock('../../data/observations', () => ({
  ObservationService: {
    save: (o: Observation) => save(o),
    delete: (date: string) => remove(date),
    getByDate: async (date: string) => stored.get(date),
    getAll: async () => [],
  },
  StaleDayError: class extends Error {},
}));
const toasts: [string, string | undefined][] = [];
vi.mock('../shell/toast', () => ({ showToast: (message: string, type?: string) => toasts.push([message, type]) }));

const { openObservationSheet } = await import('./sheet');
const { offerSheetDraft, takeSheetDraft } = await import('./sheet-draft');

const flush = (): Promise<void> => new Promise((r) => setTimeout(r, 0));
const sheet = (): HTMLElement | null => document.querySelector('.modal-overlay');
const code = (): string => sheet()!.querySelector('.obs-preview-code')!.textContent ?? '';
const stamp = (): Element => sheet()!.querySelector('.obs-preview .stamp')!;
const button = (text: string): HTMLButtonElement =>
  [...sheet()!.querySelectorAll('button')].find((b) => b.textContent === text) as HTMLButtonElement;
const setDate = (value: string): void => {
  const input = sheet()!.querySelector<HTMLInputElement>('input[type="date"]')!;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
};

/** The answers the platform's confirmation prompt gives, in turn, and the questions it was asked. */
let answers: boolean[] = [];
const questions: string[] = [];

beforeEach(() => {
  pending.clear();
  toasts.length = 0;
  save.mockReset();
  remove.mockClear();
  stored.clear();
  answers = [];
  questions.length = 0;
  window.confirm = (message?: string): boolean => {
    questions.push(message ?? '');
    return answers.shift() ?? false;
  };
});
afterEach(() => {
  document.body.replaceChildren();
});

describe('entry sheet', () => {
  test('a late context for an earlier date never replaces the current one', async () => {
    openObservationSheet('2025-01-10');
    button('0 - Dry').click();
    setDate('2025-01-20');
    expect(pending.has('2025-01-20')).toBe(true);
    pending.get('2025-01-20')!({ inFertileWindow: true });
    await flush();
    expect(stamp().className).toContain('stamp-greenBaby');
    pending.get('2025-01-10')!({});
    await flush();
    expect(stamp().className).toContain('stamp-greenBaby');
    expect(sheet()!.querySelector('.obs-preview-date')!.textContent).toBe('1/20');
    // The reason follows the preview, and the stamp's description carries the date and the reason.
    const why = 'No mucus (0); in the fertile window since the first mucus day, Jan 15.';
    expect(sheet()!.querySelector('.obs-preview-why')!.textContent).toBe(why);
    expect(stamp().getAttribute('aria-description')).toBe(`Mon Jan 20: green with baby, 0. ${why}`);
    button('10 - Stretchy (1"+)').click();
    expect(sheet()!.querySelector('.obs-preview-why')!.textContent).toBe('Mucus (10); not past the 3 days after a Peak Day.');
  });

  test('an emptied or impossible date keeps Save unavailable', async () => {
    openObservationSheet('2025-01-10');
    for (const value of ['', '2025-02-30']) {
      setDate(value);
      expect(button('Save').disabled).toBe(true);
      expect(sheet()!.querySelector('.obs-form-hint')!.textContent).toBe('Choose a date to save this observation.');
    }
    setDate('2025-02-03');
    expect(button('Save').disabled).toBe(false);
    expect(sheet()!.querySelector('.obs-form-hint')).toBeNull();
  });

  test('a failed Save keeps the sheet and the input, shows the error and does not call onDone', async () => {
    save.mockRejectedValueOnce(
      Object.assign(new Error('Transaction aborted'), {
        name: 'AbortError',
        inner: new DOMException('', 'QuotaExceededError'),
      }),
    );
    const onDone = vi.fn();
    openObservationSheet('2025-01-10', undefined, onDone);
    button('L - Light').click();
    const notes = sheet()!.querySelector('textarea')!;
    notes.value = 'kept';
    notes.dispatchEvent(new Event('input'));
    button('Save').click();
    await flush();
    expect(toasts).toEqual([
      [
        'This day could not be saved because the disk is full. Everything saved before is safe. Free some disk space, then press Save again.',
        'error',
      ],
    ]);
    expect(sheet()).not.toBeNull();
    expect(onDone).not.toHaveBeenCalled();
    expect(code()).toBe('L');
    expect(sheet()!.querySelector('textarea')!.value).toBe('kept');
    expect(button('Save').disabled).toBe(false);

    save.mockResolvedValueOnce();
    button('Save').click();
    await flush();
    expect(sheet()).toBeNull();
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[1]![0]).toMatchObject({ date: '2025-01-10', bleeding: 'L', notes: 'kept' });
  });

  test('in-memory mode reads and writes only the source', async () => {
    const observations: Observation[] = [
      { date: '2025-01-01', mucusStretch: '0', stamp: 'green' },
      { date: '2025-01-02', mucusStretch: '6', stamp: 'whiteBaby' },
      { date: '2025-01-04', bleeding: 'L', stamp: 'red' },
    ];
    const onSave = vi.fn();
    const onDelete = vi.fn();
    const onDone = vi.fn();
    openObservationSheet('2025-01-02', observations[1], onDone, { observations, onSave, onDelete });
    await flush();
    expect(sheet()!.querySelector('.obs-esq-code')!.textContent).toBe('0');
    expect(sheet()!.querySelector<HTMLButtonElement>('[aria-label="Next observation"]')!.disabled).toBe(false);

    sheet()!.querySelector<HTMLButtonElement>('[aria-label="Next observation"]')!.click();
    await flush();
    expect(sheet()!.querySelector('.obs-form-date')!.textContent).toBe('Sat, Jan 4 2025');
    expect(sheet()!.querySelector<HTMLButtonElement>('[aria-label="Next observation"]')!.disabled).toBe(true);
    expect(sheet()!.querySelector('.obs-esq-code')!.textContent).toBe('No observation recorded');

    answers = [true];
    button('Delete').click();
    await flush();
    expect(onDelete).toHaveBeenCalledWith('2025-01-04');
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(save).not.toHaveBeenCalled();

    openObservationSheet('2025-01-02', observations[1], onDone, { observations, onSave, onDelete });
    sheet()!.querySelector<HTMLInputElement>('input[aria-label="Peak Day"]')!.click();
    button('Save').click();
    await flush();
    expect(onSave).toHaveBeenCalledWith(
      expect.objectContaining({ date: '2025-01-02', mucusStretch: '6', isPeakDay: true, stamp: 'whiteBabyP' }),
    );
    expect(save).not.toHaveBeenCalled();
  });

  test.each([
    ['the close button', () => sheet()!.querySelector<HTMLButtonElement>('.obs-form-close')!.click()],
    [
      'Escape',
      () =>
        sheet()!
          .querySelector('textarea')!
          .dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
    ],
    [
      'a press on the backdrop',
      () => {
        sheet()!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
        sheet()!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      },
    ],
  ])('%s closes without storing or calling onDone', async (_name, closeIt) => {
    const onDone = vi.fn();
    openObservationSheet('2025-01-10', { date: '2025-01-10', mucusStretch: '0' }, onDone);
    button('L - Light').click();
    // Presses inside the content leave the sheet open.
    for (const type of ['mousedown', 'click'])
      sheet()!
        .querySelector('.obs-preview')!
        .dispatchEvent(new MouseEvent(type, { bubbles: true }));
    expect(sheet()).not.toBeNull();
    sheet()!.querySelector('textarea')!.focus();
    closeIt();
    await flush();
    expect(sheet()).toBeNull();
    expect(onDone).not.toHaveBeenCalled();
    expect(save).not.toHaveBeenCalled();
  });

  test('typing notes does not rebuild the sheet', () => {
    openObservationSheet('2025-01-10');
    const notes = sheet()!.querySelector('textarea')!;
    notes.value = 'a';
    notes.dispatchEvent(new Event('input'));
    expect(sheet()!.querySelector('textarea')).toBe(notes);
  });
});

describe('the sheet writes only over the day it shows', () => {
  const title = (): string => sheet()!.querySelector('h2')!.textContent ?? '';
  const notes = (): HTMLTextAreaElement => sheet()!.querySelector('textarea')!;
  const type = (text: string): void => {
    notes().value = text;
    notes().dispatchEvent(new Event('input'));
  };
  const recorded: Observation = {
    id: 7,
    date: '2025-01-09',
    mucusStretch: '8',
    notes: 'stored note',
    updatedAt: '2025-01-09T20:00:00.000Z',
  };

  test('a recorded date chosen in a blank new sheet opens that day in edit mode', async () => {
    stored.set('2025-01-09', recorded);
    openObservationSheet('2025-01-10');
    await flush();
    expect(title()).toBe('New Observation');
    setDate('2025-01-09');
    await flush();
    expect(questions).toEqual([]);
    expect(title()).toBe('Edit Observation');
    expect(sheet()!.getAttribute('aria-label')).toBe('Edit Observation');
    expect(sheet()!.querySelector('.obs-form-date')!.textContent).toBe('Thu, Jan 9 2025');
    expect(code()).toBe('8');
    expect(notes().value).toBe('stored note');
    expect(button('Delete')).toBeDefined();
    button('Save').click();
    await flush();
    expect(save.mock.calls[0]![0]).toMatchObject({ id: 7, date: '2025-01-09', mucusStretch: '8', notes: 'stored note' });
  });

  test.each([
    ['Cancel keeps the entry on the date it had', false, 'New Observation', '2025-01-10', 'L'],
    ['OK opens the recorded day and drops the entry', true, 'Edit Observation', undefined, '8'],
  ])('an entry moved onto a recorded date asks first: %s', async (_name, answer, heading, dateInput, preview) => {
    stored.set('2025-01-09', recorded);
    openObservationSheet('2025-01-10');
    await flush();
    button('L - Light').click();
    type('typed');
    answers = [answer];
    setDate('2025-01-09');
    await flush();
    expect(questions).toEqual([
      'Thu, Jan 9 2025 already has a saved observation.\n\nOK opens it; what you entered here is dropped. Cancel keeps your entry and goes back to Fri, Jan 10 2025.',
    ]);
    expect(title()).toBe(heading);
    expect(sheet()!.querySelector<HTMLInputElement>('input[type="date"]')?.value).toBe(dateInput);
    expect(code()).toBe(preview);
    expect(notes().value).toBe(answer ? 'stored note' : 'typed');
    expect(save).not.toHaveBeenCalled();
  });

  test.each([
    [
      'changed after the sheet showed it',
      recorded,
      { ...recorded, notes: 'from the other window', updatedAt: '2025-01-10T08:00:00.000Z' },
      'The observation of Thu, Jan 9 2025 changed since this sheet showed it, so it was not saved. The saved one is shown now.',
      'from the other window',
    ],
    [
      'recorded after a new sheet looked',
      undefined,
      recorded,
      'Thu, Jan 9 2025 already has a saved observation, so it was not saved. The saved one is shown now.',
      'stored note',
    ],
  ])('Save does not write over a day %s: it shows the stored one', async (_name, shown, later, message, shownNotes) => {
    if (shown) stored.set('2025-01-09', shown);
    const onDone = vi.fn();
    openObservationSheet('2025-01-09', shown, onDone);
    await flush();
    button('H - Heavy').click();
    stored.set('2025-01-09', later);
    button('Save').click();
    await flush();
    expect(save).not.toHaveBeenCalled();
    expect(onDone).not.toHaveBeenCalled();
    expect(toasts).toEqual([[message, 'error']]);
    expect(title()).toBe('Edit Observation');
    expect(notes().value).toBe(shownNotes);
    button('Save').click();
    await flush();
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0]![0]).toMatchObject({ notes: shownNotes });
  });

  test('a stamp rewritten by an evaluation is no change; a day deleted meanwhile keeps the entry as a new day', async () => {
    stored.set('2025-01-09', { ...recorded, stamp: 'whiteBaby', cycleId: 3 });
    openObservationSheet('2025-01-09', { ...recorded, stamp: 'green', cycleId: 1 });
    await flush();
    type('edited');
    button('Save').click();
    await flush();
    expect(save).toHaveBeenCalledTimes(1);

    stored.set('2025-01-09', recorded);
    openObservationSheet('2025-01-09', recorded);
    type('edited again');
    stored.delete('2025-01-09');
    button('Save').click();
    await flush();
    expect(save).toHaveBeenCalledTimes(1);
    expect(toasts).toEqual([
      [
        'The observation of Thu, Jan 9 2025 was deleted meanwhile, so nothing was saved. Your entry is kept: press Save to record it.',
        'error',
      ],
    ]);
    expect(title()).toBe('New Observation');
    expect(notes().value).toBe('edited again');
    button('Save').click();
    await flush();
    expect(save).toHaveBeenCalledTimes(2);
    expect(save.mock.calls[1]![0]).toMatchObject({ date: '2025-01-09', notes: 'edited again' });
  });

  test('Delete asks first; Cancel keeps the day and the sheet', async () => {
    stored.set('2025-01-09', recorded);
    const onDone = vi.fn();
    openObservationSheet('2025-01-09', recorded, onDone);
    button('Delete').click();
    await flush();
    expect(questions).toEqual(['Delete the observation of Thu, Jan 9 2025? This cannot be undone.']);
    expect(remove).not.toHaveBeenCalled();
    expect(sheet()).not.toBeNull();
    answers = [true];
    button('Delete').click();
    await flush();
    expect(remove).toHaveBeenCalledWith('2025-01-09');
    expect(sheet()).toBeNull();
    expect(onDone).toHaveBeenCalledWith('2025-01-09');
  });
});

describe('a date after today', () => {
  /** The dialog opened over the sheet, if any. */
  const question = (): HTMLElement | undefined => [...document.querySelectorAll<HTMLElement>('.modal-overlay')][1];
  const answer = (label: string): void => [...question()!.querySelectorAll('button')].find((b) => b.textContent === label)!.click();
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-03-10T23:30:00'));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  test.each([
    ['today', '2025-03-10'],
    ['yesterday', '2025-03-09'],
  ])('%s saves at once', async (_name, date) => {
    openObservationSheet(date);
    button('H - Heavy').click();
    button('Save').click();
    await flush();
    expect(question()).toBeUndefined();
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0]![0]).toMatchObject({ date, bleeding: 'H' });
    expect(sheet()).toBeNull();
  });

  test.each([
    ['Cancel', '2025-03-11', 'Tuesday, March 11'],
    ['Save', '2025-03-11', 'Tuesday, March 11'],
    ['Save', '2026-01-02', 'Friday, January 2, 2026'],
  ])('asks first; %s on %s', async (choice, date, label) => {
    const onDone = vi.fn();
    openObservationSheet(date, undefined, onDone);
    button('H - Heavy').click();
    button('Save').click();
    button('Save').click();
    await flush();
    expect(document.querySelectorAll('.modal-overlay')).toHaveLength(2);
    expect(question()!.getAttribute('role')).toBe('alertdialog');
    expect(question()!.querySelector('h2')!.textContent).toBe('Save a day in the future?');
    expect(question()!.querySelector('p')!.textContent).toBe(`${label} is after today. Save this observation anyway?`);
    expect(save).not.toHaveBeenCalled();
    answer(choice);
    await flush();
    expect(question()).toBeUndefined();
    if (choice === 'Cancel') {
      expect(save).not.toHaveBeenCalled();
      expect(onDone).not.toHaveBeenCalled();
      expect(code()).toBe('H');
      expect(button('Save').disabled).toBe(false);
    } else {
      expect(save).toHaveBeenCalledTimes(1);
      expect(save.mock.calls[0]![0]).toMatchObject({ date, bleeding: 'H' });
      expect(sheet()).toBeNull();
      expect(onDone).toHaveBeenCalledWith(date);
    }
  });
});

describe('sheet input across a replaced page', () => {
  const notesOf = (): string => sheet()!.querySelector('textarea')!.value;
  const typeNotes = (value: string): void => {
    const notes = sheet()!.querySelector('textarea')!;
    notes.value = value;
    notes.dispatchEvent(new Event('input'));
  };
  const pageAnswer = (): unknown => JSON.parse((window as unknown as { __tessarySheetDraft: () => string }).__tessarySheetDraft());
  /** The host's bridge, answering take_sheet_draft with `answer` (or failing with it, an Error). */
  const withHost = (answer: unknown): ReturnType<typeof vi.fn> => {
    const hostInvoke = vi.fn(async (command: string) => {
      if (answer instanceof Error) throw answer;
      return command === 'take_sheet_draft' ? answer : undefined;
    });
    Object.defineProperty(window, '__TESSARY__', { value: { hostInvoke }, configurable: true });
    return hostInvoke;
  };
  afterEach(() => {
    delete (window as unknown as Record<string, unknown>).__TESSARY__;
  });

  test('the open database sheet offers its input; a closed or in-memory sheet offers none', async () => {
    offerSheetDraft();
    openObservationSheet('2025-01-10');
    button('L - Light').click();
    typeNotes('kept');
    expect(pageAnswer()).toEqual({ editing: false, state: { ...initialState('2025-01-10'), bleeding: 'L', notes: 'kept' } });
    sheet()!.querySelector<HTMLButtonElement>('.obs-form-close')!.click();
    expect(pageAnswer()).toBeNull();
    openObservationSheet('2025-01-02', undefined, undefined, { observations: [], onSave: vi.fn(), onDelete: vi.fn() });
    expect(pageAnswer()).toBeNull();
  });

  test('a draft from the host reopens the sheet with its input, and Save stores it', async () => {
    offerSheetDraft();
    openObservationSheet('2025-01-10');
    button('VL - Very Light').click();
    typeNotes('after the crash');
    const draft = pageAnswer();
    document.body.replaceChildren();

    const hostInvoke = withHost(draft);
    const onDone = vi.fn();
    await takeSheetDraft(onDone);
    expect(hostInvoke).toHaveBeenCalledWith('take_sheet_draft', {});
    expect(sheet()!.querySelector('h2')!.textContent).toBe('New Observation');
    expect(code()).toBe('VL');
    expect(notesOf()).toBe('after the crash');
    expect(save).not.toHaveBeenCalled();
    button('Save').click();
    await flush();
    expect(save).toHaveBeenCalledWith(expect.objectContaining({ date: '2025-01-10', bleeding: 'VL', notes: 'after the crash' }));
    expect(sheet()).toBeNull();
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['the stored day', true, 'Edit Observation', 7],
    ['a new day when the stored one is gone', false, 'New Observation', undefined],
  ])('a draft of an edit edits %s again', async (_name, present, title, id) => {
    if (present) stored.set('2025-01-09', { id: 7, date: '2025-01-09', mucusStretch: '0', stamp: 'green' });
    withHost({ editing: true, state: { ...initialState('2025-01-09'), mucusStretch: '0', isCycleStart: true, notes: 'n' } });
    await takeSheetDraft();
    expect(sheet()!.querySelector('h2')!.textContent).toBe(title);
    expect(sheet()!.querySelector<HTMLInputElement>('input[type="date"]')?.value ?? '2025-01-09').toBe('2025-01-09');
    button('Save').click();
    await flush();
    expect(save.mock.calls[0]![0]).toMatchObject({ date: '2025-01-09', mucusStretch: '0', isCycleStart: true, notes: 'n' });
    expect(save.mock.calls[0]![0].id).toBe(id);
  });

  test.each([
    ['null', null],
    ['text', 'draft'],
    ['a draft without its state', { editing: false }],
    ['a state with a wrong type', { editing: false, state: { ...initialState('2025-01-10'), intercourse: 'yes' } }],
    ['a failed call (an older host)', new Error('unknown command: take_sheet_draft')],
  ])('%s from the host opens nothing', async (_name, answer) => {
    withHost(answer);
    await expect(takeSheetDraft()).resolves.toBeUndefined();
    expect(sheet()).toBeNull();
    expect(toasts).toEqual([]);
  });

  test('outside the desktop host nothing is asked', async () => {
    await expect(takeSheetDraft()).resolves.toBeUndefined();
    expect(sheet()).toBeNull();
  });
});
