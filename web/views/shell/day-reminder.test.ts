// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { db } from '../../data/db';
import { ObservationService } from '../../data/observations';
import { checkDayReminder, startDayReminder } from './day-reminder';

const banner = (): HTMLElement | null => document.getElementById('day-reminder-banner');
const button = (text: string): HTMLButtonElement =>
  [...banner()!.querySelectorAll('button')].find((b) => b.textContent === text || b.getAttribute('aria-label') === text)!;

async function setUp(settings: Record<string, unknown>, now: string, recorded = false): Promise<void> {
  vi.setSystemTime(new Date(now));
  await db.settings.put({ id: 1, defaultView: 'chart', ...settings } as never);
  if (recorded) await db.observations.add({ date: now.slice(0, 10), bleeding: 'M' } as never);
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  await db.transaction('rw', db.observations, db.settings, async () => {
    await Promise.all([db.observations.clear(), db.settings.clear()]);
  });
  localStorage.clear();
  document.body.replaceChildren(Object.assign(document.createElement('header'), { className: 'header' }));
});
afterEach(() => {
  vi.useRealTimers();
});

test.each([
  ['off', {}, '2026-03-10T22:00', false, undefined, false],
  ['on, before her time', { dailyReminder: true }, '2026-03-10T20:59', false, undefined, false],
  ['on, after her time, today unrecorded', { dailyReminder: true }, '2026-03-10T21:00', false, undefined, true],
  ['on, today recorded', { dailyReminder: true }, '2026-03-10T22:00', true, undefined, false],
  ['on, already shown today', { dailyReminder: true }, '2026-03-10T22:00', false, '2026-03-10', false],
  ['on, shown yesterday', { dailyReminder: true }, '2026-03-10T22:00', false, '2026-03-09', true],
  ['on at 07:30, morning', { dailyReminder: true, reminderTime: '07:30' }, '2026-03-10T07:30', false, undefined, true],
])('%s: banner %s', async (_name, settings, now, recorded, shownOn, shown) => {
  await setUp(settings, now, recorded);
  if (shownOn) localStorage.setItem('dayReminderShown', shownOn);
  await checkDayReminder();
  expect(banner() !== null).toBe(shown);
  expect(localStorage.getItem('dayReminderShown')).toBe(shown ? now.slice(0, 10) : (shownOn ?? null));
});

test('the banner sits under the header, says why, and comes once a day however often the app is opened', async () => {
  await setUp({ dailyReminder: true }, '2026-03-10T21:30');
  await checkDayReminder();
  expect(document.body.children[1]).toBe(banner());
  expect(banner()!.textContent).toBe('You haven’t recorded today yet.Record today×');
  button('Dismiss').click();
  expect(banner()).toBeNull();
  await checkDayReminder();
  expect(banner()).toBeNull();
});

test('"Record today" closes the banner and opens today’s sheet', async () => {
  const open = vi.fn();
  await setUp({ dailyReminder: true }, '2026-03-10T21:30');
  startDayReminder(open);
  await vi.waitFor(() => expect(banner()).not.toBeNull());
  button('Record today').click();
  expect(open).toHaveBeenCalledOnce();
  expect(banner()).toBeNull();
});

test('an open page is reminded at her time, and on becoming visible again the next day', async () => {
  await setUp({ dailyReminder: true }, '2026-03-10T20:00');
  startDayReminder(() => undefined);
  await vi.advanceTimersByTimeAsync(59 * 60_000);
  expect(banner()).toBeNull();
  await vi.advanceTimersByTimeAsync(2 * 60_000);
  await vi.waitFor(() => expect(banner()).not.toBeNull());
  banner()!.remove();

  // The next evening, before the timer: the page is shown again.
  vi.setSystemTime(new Date('2026-03-11T21:00:00.500'));
  document.dispatchEvent(new Event('visibilitychange'));
  await vi.waitFor(() => expect(banner()).not.toBeNull());
  expect(localStorage.getItem('dayReminderShown')).toBe('2026-03-11');
});

describe('in the desktop program', () => {
  const hostInvoke = vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>();
  beforeEach(() => {
    hostInvoke.mockReset().mockResolvedValue({ openToday: false });
    (globalThis as { __TESSARY__?: unknown }).__TESSARY__ = { hostInvoke };
  });
  afterEach(() => {
    delete (globalThis as { __TESSARY__?: unknown }).__TESSARY__;
    document.querySelectorAll('.toast').forEach((t) => t.remove());
  });
  const toasts = (): string[] => [...document.querySelectorAll('.toast')].map((t) => t.textContent ?? '');

  test.each([
    ['off', {}, false, { on: false, time: '21:00', recordedDay: null }],
    [
      'on at 07:30, today unrecorded',
      { dailyReminder: true, reminderTime: '07:30' },
      false,
      { on: true, time: '07:30', recordedDay: null },
    ],
    ['on, today recorded', { dailyReminder: true }, true, { on: true, time: '21:00', recordedDay: '2026-03-10' }],
  ])('%s: the host learns her reminder and whether today is recorded', async (_name, settings, recorded, expected) => {
    await setUp(settings, '2026-03-10T12:00', recorded);
    await checkDayReminder();
    expect(hostInvoke.mock.calls).toEqual([['reminder_sync', expected]]);
  });

  test.each([
    ['on', { dailyReminder: true }, 'Could not set up the desktop reminder: systemctl --user enable failed'],
    ['off', {}, 'Could not remove the desktop reminder: systemctl --user enable failed'],
  ])('turned %s, a host failure is shown, not taken for done', async (_name, settings, message) => {
    hostInvoke.mockImplementation((command) =>
      command === 'reminder_sync' ? Promise.reject(new Error('systemctl --user enable failed')) : Promise.resolve({ openToday: false }),
    );
    await setUp(settings, '2026-03-10T12:00');
    await checkDayReminder();
    expect(toasts()).toEqual([message]);
  });

  test('a clicked notification opens today’s sheet, and a save tells the host today is recorded', async () => {
    const open = vi.fn();
    hostInvoke.mockResolvedValueOnce({ openToday: true });
    await setUp({ dailyReminder: true }, '2026-03-10T12:00');
    startDayReminder(open);
    await vi.waitFor(() => expect(open).toHaveBeenCalledOnce());

    // The page already open: the host's event makes it ask.
    hostInvoke.mockResolvedValueOnce({ openToday: true });
    window.dispatchEvent(new Event('tessary-record-today'));
    await vi.waitFor(() => expect(open).toHaveBeenCalledTimes(2));
    expect(hostInvoke).toHaveBeenLastCalledWith('reminder_take_open', {});

    await ObservationService.save({ date: '2026-03-10', bleeding: 'M' } as never);
    await vi.waitFor(() =>
      expect(hostInvoke).toHaveBeenLastCalledWith('reminder_sync', { on: true, time: '21:00', recordedDay: '2026-03-10' }),
    );
  });
});
