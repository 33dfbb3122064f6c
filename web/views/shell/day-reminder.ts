/**
 * The daily reminder in the page: a banner under the header, at most once a
 * day, when the app is opened or shown again after her reminder time on a day
 * without an observation. While the page stays open a timer catches her time.
 * In the desktop program the host also learns her reminder and whether today
 * is recorded, and notifies at her time even when the window is closed.
 */
import { formatDate, today } from '../../core/dates';
import { t } from '../../core/i18n';
import { reminderDue, reminderTime } from '../../core/reminder';
import { hostBridge, hostErrorText } from '../../data/host-bridge';
import { ObservationService, watchLocalWrites } from '../../data/observations';
import { readSettings } from '../../data/settings';
import { storedKeys } from '../../data/storage';
import { h } from './dom';
import { showToast } from './toast';

const BANNER_ID = 'day-reminder-banner';

let openToday: () => void = () => undefined;
let timer: ReturnType<typeof setTimeout> | undefined;

function buildBanner(): HTMLElement {
  const banner = h('div', { id: BANNER_ID, class: 'day-reminder', attrs: { role: 'status' } });
  banner.append(
    h('span', { class: 'day-reminder-text' }, t('shell.reminderText')),
    h(
      'button',
      {
        type: 'button',
        class: 'day-reminder-action',
        on: {
          click: () => {
            banner.remove();
            openToday();
          },
        },
      },
      t('shell.recordToday'),
    ),
    h(
      'button',
      { type: 'button', class: 'day-reminder-dismiss', attrs: { 'aria-label': t('shell.dismiss') }, on: { click: () => banner.remove() } },
      '×',
    ),
  );
  return banner;
}

function showBanner(): void {
  if (document.getElementById(BANNER_ID)) return;
  const banner = buildBanner();
  const header = document.querySelector('.header');
  if (header) header.after(banner);
  else document.getElementById('app')?.prepend(banner);
}

/** Milliseconds from `now` to her reminder time's next coming: later today, else tomorrow. */
function untilReminderTime(time: string, now: Date): number {
  const [hours, minutes] = time.split(':').map(Number);
  const at = new Date(now);
  at.setHours(hours!, minutes!, 0, 0);
  if (at <= now) {
    at.setDate(at.getDate() + 1);
    at.setHours(hours!, minutes!, 0, 0);
  }
  return at.getTime() - now.getTime();
}

/** Opens today's sheet when the host asks for it (its notification was clicked). */
function openWhenAsked(reply: unknown): void {
  if ((reply as { openToday?: unknown } | null)?.openToday === true) openToday();
}

/**
 * Desktop program: hands the host her reminder (on, time) and today's date
 * when today is recorded; the host installs or removes its timer to match.
 */
async function syncHostReminder(): Promise<void> {
  const bridge = hostBridge();
  if (!bridge) return;
  const settings = await readSettings();
  const day = today();
  const recorded = (await ObservationService.getByDate(day)) !== undefined;
  const on = settings.dailyReminder === true;
  try {
    openWhenAsked(await bridge.hostInvoke('reminder_sync', { on, time: reminderTime(settings), recordedDay: recorded ? day : null }));
  } catch (error) {
    const what = on ? 'set up' : 'remove';
    showToast(`Could not ${what} the desktop reminder: ${hostErrorText(error)}`, 'error', 8000);
    // A click on the notification still opens the sheet.
    openWhenAsked(await bridge.hostInvoke('reminder_take_open', {}).catch(() => null));
  }
}

/** Shows the banner when the reminder is due and, while it is on, sets the timer for her time's next coming. */
export async function checkDayReminder(): Promise<void> {
  clearTimeout(timer);
  timer = undefined;
  await syncHostReminder();
  const settings = await readSettings();
  if (settings.dailyReminder !== true) return;
  const recorded = (await ObservationService.getByDate(today())) !== undefined;
  const now = new Date();
  if (reminderDue(settings, now, storedKeys.dayReminderShown.get(), recorded)) {
    storedKeys.dayReminderShown.set(formatDate(now));
    showBanner();
  }
  // A second late, so that the check finds the minute reached.
  clearTimeout(timer);
  timer = setTimeout(() => void checkDayReminder().catch(logFailure), untilReminderTime(reminderTime(settings), now) + 1000);
}

function logFailure(error: unknown): void {
  console.error('Could not check the daily reminder', error);
}

/** Checks now and whenever the page becomes visible again; "Record today" calls `open`. */
export function startDayReminder(open: () => void): void {
  openToday = open;
  const bridge = hostBridge();
  if (bridge) {
    watchLocalWrites(() => void syncHostReminder().catch(logFailure));
    // The host's notification was clicked while the page was open.
    window.addEventListener('tessary-record-today', () => {
      bridge.hostInvoke('reminder_take_open', {}).then(openWhenAsked, logFailure);
    });
  }
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') void checkDayReminder().catch(logFailure);
  });
  void checkDayReminder().catch(logFailure);
}
