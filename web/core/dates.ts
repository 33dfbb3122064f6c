import { currentLanguage, currentLocale } from './i18n';
import type { LocalDate } from './records';

export type { LocalDate };

const DAY_MS = 1000 * 60 * 60 * 24;
type DateParts = Intl.DateTimeFormatOptions;
const formatters = new Map<string, Intl.DateTimeFormat>();

/**
 * The calendar date of a local date-time as a UTC instant, for formatting in
 * UTC: its label cannot shift with the time zone or a clock change.
 */
const asUtc = (d: Date): Date => new Date(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()));

/** A date formatter of the current language, made once per language and form; it takes a local date (an invalid one gives ""). */
function formatter(options: DateParts): { format(d: Date): string } {
  const key = `${currentLocale()} ${JSON.stringify(options)}`;
  let made = formatters.get(key);
  if (made === undefined) {
    made = new Intl.DateTimeFormat(currentLocale(), { ...options, timeZone: 'UTC' });
    formatters.set(key, made);
  }
  const utc = made;
  return { format: (d) => (Number.isNaN(d.getTime()) ? '' : utc.format(asUtc(d))) };
}

/** Text that starts a heading: the first letter in upper case ("marzo de 2025" → "Marzo de 2025"). */
const capitalized = (text: string): string => text.charAt(0).toLocaleUpperCase(currentLocale()) + text.slice(1);

const pad = (n: number, width = 2): string => String(n).padStart(width, '0');

/**
 * Local midnight (or the first existing instant of that day where the clock
 * skips midnight) of year / month index / day. Out-of-range month and day
 * values roll over as the calendar does; years 0-99 are taken literally.
 */
function localDay(year: number, month: number, day: number): Date {
  const d = new Date(2000, 0, 1);
  d.setFullYear(year, month, day);
  d.setHours(0, 0, 0, 0);
  return d;
}

/** The `LocalDate` of a local date-time. */
export function formatDate(d: Date): LocalDate {
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** Local midnight of a `LocalDate`; out-of-range parts roll over as the calendar does. */
export function parseDate(s: LocalDate): Date {
  const [y, m, d] = String(s).split('-').map(Number);
  return localDay(y ?? NaN, (m ?? NaN) - 1, d ?? NaN);
}

export function today(): LocalDate {
  return formatDate(new Date());
}

/** The date n calendar days after s (never fixed 24-hour steps). */
export function addDays(s: LocalDate, n: number): LocalDate {
  const d = parseDate(s);
  return formatDate(localDay(d.getFullYear(), d.getMonth(), d.getDate() + n));
}

/** Whole days from a to b; a 23- or 25-hour day still counts as one. */
export function daysBetween(a: LocalDate, b: LocalDate): number {
  return Math.round((parseDate(b).getTime() - parseDate(a).getTime()) / DAY_MS);
}

/** Short weekday name ("Sun"). */
export function weekdayLabel(s: LocalDate): string {
  return formatter({ weekday: 'short' }).format(parseDate(s));
}

/** The weekday a week starts on in the current language's calendars: 0 = Sunday (English), 1 = Monday (Spanish). */
export function weekStart(): number {
  return currentLanguage() === 'es' ? 1 : 0;
}

/** Short weekday names of the current language, from the first day of its week. */
export function weekdayLabels(): string[] {
  return [0, 1, 2, 3, 4, 5, 6].map((i) => formatter({ weekday: 'short' }).format(localDay(2023, 0, 1 + weekStart() + i)));
}

/** "Jan 5". */
export function shortDateLabel(s: LocalDate): string {
  return formatter({ month: 'short', day: 'numeric' }).format(parseDate(s));
}

/** "Jan 5, 2025". */
export function mediumDateLabel(s: LocalDate): string {
  return formatter({ month: 'short', day: 'numeric', year: 'numeric' }).format(parseDate(s));
}

/** "Thursday, March 5"; with ", 2027" when the year is not `thisYear`. */
export function longDateLabel(s: LocalDate, thisYear: number): string {
  const d = parseDate(s);
  const withYear = d.getFullYear() !== thisYear;
  return formatter({ weekday: 'long', month: 'long', day: 'numeric', ...(withYear ? { year: 'numeric' } : {}) }).format(d);
}

/** True when `s` is a calendar date after the local date of `now`. */
export function isFutureDate(s: LocalDate, now: Date): boolean {
  return isValidLocalDate(s) && dayNumber(s) > dayNumber(formatDate(now));
}

/** "January 2025"; month is 0-11. */
export function monthLabel(year: number, month: number): string {
  return capitalized(formatter({ month: 'long', year: 'numeric' }).format(localDay(year, month, 1)));
}

/** Every date of the month (0-11), first to last. */
export function daysOfMonth(year: number, month: number): LocalDate[] {
  const first = localDay(year, month, 1);
  const y = first.getFullYear();
  const m = first.getMonth();
  const count = localDay(y, m + 1, 0).getDate();
  const out: LocalDate[] = [];
  for (let day = 1; day <= count; day++) out.push(`${pad(y, 4)}-${pad(m + 1)}-${pad(day)}`);
  return out;
}

/** Weekday of the month's first day: 0 = Sunday. */
export function firstWeekday(year: number, month: number): number {
  return localDay(year, month, 1).getDay();
}

/** Empty cells before the month's first day in a grid whose rows start on `weekStart()`. */
export function leadingBlanks(year: number, month: number): number {
  return (firstWeekday(year, month) - weekStart() + 7) % 7;
}

const LOCAL_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** True for text that is a real calendar date in the "YYYY-MM-DD" form. */
export function isValidLocalDate(s: unknown): s is LocalDate {
  if (typeof s !== 'string') return false;
  const m = LOCAL_DATE.exec(s);
  if (!m) return false;
  const month = Number(m[2]);
  const day = Number(m[3]);
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(Number(m[1]), month);
}

function daysInMonth(year: number, month: number): number {
  if (month === 2) return year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0) ? 29 : 28;
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31;
}

/**
 * Day number of a valid `LocalDate` (days since 1970-01-01), independent of
 * the time zone: for valid dates, dayNumber(b) - dayNumber(a) equals daysBetween(a, b).
 */
export function dayNumber(s: LocalDate): number {
  const m = Number(s.slice(5, 7));
  const y = Number(s.slice(0, 4)) - (m <= 2 ? 1 : 0);
  const era = Math.floor(y / 400);
  const yoe = y - era * 400;
  const doy = Math.floor((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5) + Number(s.slice(8, 10)) - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}
