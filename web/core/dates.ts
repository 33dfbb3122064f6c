import type { LocalDate } from './records';

export type { LocalDate };

const DAY_MS = 1000 * 60 * 60 * 24;
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'] as const;
const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
] as const;

const pad = (n: number, width = 2): string => String(n).padStart(width, '0');

/** The `LocalDate` of a local date-time. */
export function formatDate(d: Date): LocalDate {
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** Local midnight of a `LocalDate`; out-of-range parts roll over as the calendar does. */
export function parseDate(s: LocalDate): Date {
  const [y, m, d] = s.split('-').map(Number);
  const date = new Date(y ?? NaN, (m ?? NaN) - 1, d ?? NaN);
  // Years 0-99 would otherwise be read as 1900-1999.
  if (y !== undefined && y >= 0 && y < 100) date.setFullYear(y);
  return date;
}

export function today(): LocalDate {
  return formatDate(new Date());
}

/** The date n calendar days after s (never fixed 24-hour steps). */
export function addDays(s: LocalDate, n: number): LocalDate {
  const d = parseDate(s);
  d.setDate(d.getDate() + n);
  return formatDate(d);
}

/** Whole days from a to b; a 23- or 25-hour day still counts as one. */
export function daysBetween(a: LocalDate, b: LocalDate): number {
  return Math.round((parseDate(b).getTime() - parseDate(a).getTime()) / DAY_MS);
}

export function weekdayLabel(s: LocalDate): string {
  return WEEKDAYS[parseDate(s).getDay()] ?? '';
}

/** "Jan 5". */
export function shortDateLabel(s: LocalDate): string {
  const d = parseDate(s);
  return `${(MONTHS[d.getMonth()] ?? '').slice(0, 3)} ${d.getDate()}`;
}

/** "January 2025"; month is 0-11. */
export function monthLabel(year: number, month: number): string {
  const d = new Date(year, month, 1);
  return `${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

/** Every date of the month (0-11), first to last. */
export function daysOfMonth(year: number, month: number): LocalDate[] {
  const count = new Date(year, month + 1, 0).getDate();
  const out: LocalDate[] = [];
  for (let day = 1; day <= count; day++) out.push(formatDate(new Date(year, month, day)));
  return out;
}

/** Weekday of the month's first day: 0 = Sunday. */
export function firstWeekday(year: number, month: number): number {
  return new Date(year, month, 1).getDay();
}

/** True for text that is a real calendar date in the "YYYY-MM-DD" form. */
export function isValidLocalDate(s: unknown): s is LocalDate {
  if (typeof s !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(s)) return false;
  return formatDate(parseDate(s)) === s;
}
