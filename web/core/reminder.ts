import { formatDate } from './dates';
import type { LocalDate, Settings } from './records';

/** The reminder time when she has chosen none. */
export const DEFAULT_REMINDER_TIME = '21:00';

/** A local time of day as "HH:MM", 00:00 to 23:59. */
export function isReminderTime(value: unknown): value is string {
  return typeof value === 'string' && /^([01]\d|2[0-3]):[0-5]\d$/.test(value);
}

/** Her reminder time; an absent or malformed one reads as the default. */
export function reminderTime(settings: Pick<Settings, 'reminderTime'>): string {
  return isReminderTime(settings.reminderTime) ? settings.reminderTime : DEFAULT_REMINDER_TIME;
}

/**
 * Whether the daily reminder is due at `now` (local wall-clock time): it is
 * on, her time of day has come, today has no observation, and she has not
 * been reminded today (`lastReminded`: the local date of the last reminder).
 */
export function reminderDue(
  settings: Pick<Settings, 'dailyReminder' | 'reminderTime'>,
  now: Date,
  lastReminded: LocalDate | undefined,
  recordedToday: boolean,
): boolean {
  if (settings.dailyReminder !== true || recordedToday) return false;
  if (lastReminded === formatDate(now)) return false;
  const [hours, minutes] = reminderTime(settings).split(':').map(Number);
  return now.getHours() * 60 + now.getMinutes() >= hours! * 60 + minutes!;
}
