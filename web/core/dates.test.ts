import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  addDays,
  dayNumber,
  daysBetween,
  daysOfMonth,
  firstWeekday,
  formatDate,
  isFutureDate,
  isValidLocalDate,
  longDateLabel,
  monthLabel,
  parseDate,
  shortDateLabel,
  today,
  weekdayLabel,
} from './dates';

/**
 * Every case runs in several zones: two with daylight-saving changes at 2-3 am
 * and one whose clocks skipped midnight (São Paulo, 2018-11-04 00:00 → 01:00).
 * Node applies a new TZ as soon as it is assigned.
 */
const ZONES = [
  { tz: 'America/New_York', springForward: '2025-03-09', fallBack: '2025-11-02' },
  { tz: 'Europe/Berlin', springForward: '2025-03-30', fallBack: '2025-10-26' },
  { tz: 'America/Sao_Paulo', springForward: '2018-11-04', fallBack: '2019-02-17' },
];

const originalTz = process.env.TZ;
afterAll(() => {
  if (originalTz === undefined) delete process.env.TZ;
  else process.env.TZ = originalTz;
});

describe.each(ZONES)('in $tz', ({ tz, springForward, fallBack }) => {
  beforeAll(() => {
    process.env.TZ = tz;
  });

  it('really runs in a zone with daylight-saving changes on those dates', () => {
    const offset = (s: string, hour: number) => {
      const d = parseDate(s);
      d.setHours(hour);
      return d.getTimezoneOffset();
    };
    expect(offset(springForward, 12)).not.toBe(offset(addDays(springForward, -1), 12));
    expect(offset(fallBack, 12)).not.toBe(offset(addDays(fallBack, -1), 12));
  });

  it.each([
    ['the spring-forward night', () => [addDays(springForward, -1), springForward]],
    ['the day after spring-forward', () => [springForward, addDays(springForward, 1)]],
    ['the fall-back night', () => [addDays(fallBack, -1), fallBack]],
    ['the day after fall-back', () => [fallBack, addDays(fallBack, 1)]],
  ])('daysBetween over %s is 1, swapped -1', (_name, pair) => {
    const [a, b] = pair() as [string, string];
    expect(b > a).toBe(true);
    expect(daysBetween(a, b)).toBe(1);
    expect(daysBetween(b, a)).toBe(-1);
    expect(daysBetween(a, a)).toBe(0);
  });

  it.each([
    ['2025-02-28', 1, '2025-03-01'],
    ['2024-02-28', 1, '2024-02-29'],
    ['2024-02-29', 1, '2024-03-01'],
    ['2000-02-28', 1, '2000-02-29'],
    ['1900-02-28', 1, '1900-03-01'],
    ['2025-01-01', -1, '2024-12-31'],
    ['2024-12-31', 1, '2025-01-01'],
    ['2025-03-31', 1, '2025-04-01'],
    ['2025-03-01', -1, '2025-02-28'],
    ['2024-03-01', -1, '2024-02-29'],
    ['2025-01-31', 30, '2025-03-02'],
    ['2025-01-15', 365, '2026-01-15'],
    ['2024-01-15', 366, '2025-01-15'],
    ['2025-06-15', 0, '2025-06-15'],
    ['0025-03-01', -1, '0025-02-28'],
  ])('addDays(%s, %i) is %s', (from, n, to) => {
    expect(addDays(from, n)).toBe(to);
    expect(daysBetween(from, to)).toBe(n);
    expect(addDays(to, -n)).toBe(from);
  });

  it('walks two years day by day, across every change, one calendar day at a time', () => {
    const start = `${springForward.slice(0, 4)}-01-01`;
    let d = start;
    for (let i = 1; i <= 731; i++) {
      const next = addDays(d, 1);
      expect(isValidLocalDate(next)).toBe(true);
      expect(next > d).toBe(true);
      expect(daysBetween(d, next)).toBe(1);
      expect(dayNumber(next) - dayNumber(d)).toBe(1);
      expect(formatDate(parseDate(next))).toBe(next);
      expect(daysBetween(start, next)).toBe(i);
      d = next;
    }
  });

  it('parses to the start of the local day', () => {
    const d = parseDate('2025-07-04');
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes()]).toEqual([2025, 6, 4, 0, 0]);
    // Where midnight did not exist, the day still begins on its own date.
    expect(formatDate(parseDate(springForward))).toBe(springForward);
  });

  it.each([
    ['2025-01-01', 'Wed', 'Jan 1'],
    ['2025-01-05', 'Sun', 'Jan 5'],
    ['2024-02-29', 'Thu', 'Feb 29'],
    ['2025-12-31', 'Wed', 'Dec 31'],
  ])('labels %s as %s, %s', (date, weekday, short) => {
    expect(weekdayLabel(date)).toBe(weekday);
    expect(shortDateLabel(date)).toBe(short);
  });
  it('labels the spring-forward day with its own weekday and date', () => {
    const d = parseDate(springForward);
    expect(weekdayLabel(springForward)).toBe(['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'][d.getDay()]);
    expect(shortDateLabel(springForward)).toMatch(new RegExp(` ${Number(springForward.slice(8))}$`));
  });

  it.each([
    [2025, 0, 'January 2025', 31, 3],
    [2024, 1, 'February 2024', 29, 4],
    [2025, 1, 'February 2025', 28, 6],
    [1900, 1, 'February 1900', 28, 4],
    [2025, 11, 'December 2025', 31, 1],
    [2025, 12, 'January 2026', 31, 4],
    [2025, -1, 'December 2024', 31, 0],
  ])('month %i/%i: "%s", %i days, first weekday %i', (year, month, label, count, weekday) => {
    expect(monthLabel(year, month)).toBe(label);
    const days = daysOfMonth(year, month);
    expect(days).toHaveLength(count);
    expect(days.every(isValidLocalDate)).toBe(true);
    expect(days.every((d, i) => i === 0 || daysBetween(days[i - 1]!, d) === 1)).toBe(true);
    expect(firstWeekday(year, month)).toBe(weekday);
    expect(weekdayLabel(days[0]!)).toBe(['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'][weekday]);
  });

  it('today is the local calendar date', () => {
    const now = new Date();
    expect(today()).toBe(formatDate(now));
    expect(isValidLocalDate(today())).toBe(true);
  });
});

describe('invalid and odd date text', () => {
  it.each([
    ['2025-01-01', true],
    ['2024-02-29', true],
    ['2025-02-29', false],
    ['1900-02-29', false],
    ['2000-02-29', true],
    ['2025-04-31', false],
    ['2025-13-01', false],
    ['2025-00-10', false],
    ['2025-1-05', false],
    ['2025-01-05T00:00', false],
    [' 2025-01-05', false],
    ['', false],
    [undefined, false],
    [20250105, false],
    [null, false],
  ])('isValidLocalDate(%j) is %s', (value, valid) => {
    expect(isValidLocalDate(value)).toBe(valid);
  });

  it('rolls out-of-range parts over as the calendar does', () => {
    expect(addDays('2025-02-30', 0)).toBe('2025-03-02');
    expect(addDays('2025-13-01', 0)).toBe('2026-01-01');
    expect(daysBetween('2025-02-28', '2025-02-30')).toBe(2);
  });

  it('does not throw on text that is no date at all', () => {
    expect(() => addDays('not a date', 1)).not.toThrow();
    expect(Number.isNaN(daysBetween('x', '2025-01-01'))).toBe(true);
    expect(weekdayLabel('x')).toBe('');
  });

  it('dayNumber matches daysBetween over centuries', () => {
    const pairs = [
      ['1970-01-01', '2025-01-01'],
      ['1899-12-31', '2100-03-01'],
      ['0025-02-28', '2025-02-28'],
      ['2024-02-29', '2028-02-29'],
    ] as const;
    for (const [a, b] of pairs) expect(dayNumber(b) - dayNumber(a)).toBe(daysBetween(a, b));
    expect(dayNumber('1970-01-01')).toBe(0);
  });
});

describe('a date after today', () => {
  afterAll(() => {
    if (originalTz === undefined) delete process.env.TZ;
    else process.env.TZ = originalTz;
  });

  // The local clock reads 2025-03-10 09:00 in every zone below unless the instant says otherwise.
  it.each([
    ['today', 'Europe/Berlin', '2025-03-10T09:00', '2025-03-10', false],
    ['yesterday', 'Europe/Berlin', '2025-03-10T09:00', '2025-03-09', false],
    ['tomorrow', 'Europe/Berlin', '2025-03-10T09:00', '2025-03-11', true],
    ['far in the future', 'Europe/Berlin', '2025-03-10T09:00', '2124-01-01', true],
    ['far in the past', 'Europe/Berlin', '2025-03-10T09:00', '1925-12-31', false],
    ['New Year’s Day, on New Year’s Eve', 'America/New_York', '2024-12-31T23:59', '2025-01-01', true],
    ['New Year’s Eve, on New Year’s Day', 'America/New_York', '2025-01-01T00:00', '2024-12-31', false],
    ['March 1 on February 28 of a leap year', 'Europe/Berlin', '2024-02-28T12:00', '2024-03-01', true],
    ['February 29 on February 29', 'Europe/Berlin', '2024-02-29T12:00', '2024-02-29', false],
    ['the next day, on the night clocks skip midnight', 'America/Sao_Paulo', '2018-11-04T01:30', '2018-11-05', true],
    ['the same day, on the night clocks skip midnight', 'America/Sao_Paulo', '2018-11-04T01:30', '2018-11-04', false],
    ['no date at all', 'Europe/Berlin', '2025-03-10T09:00', 'soon', false],
    ['a day that does not exist', 'Europe/Berlin', '2025-03-10T09:00', '2025-02-30', false],
  ])('%s (%s, local %s): %s is after today: %s', (_name, tz, local, date, future) => {
    process.env.TZ = tz;
    expect(isFutureDate(date, new Date(local))).toBe(future);
  });

  // 2025-03-11 03:30 UTC is still March 10 in New York and already March 11 in Berlin and Tokyo.
  it.each([
    ['America/New_York', true],
    ['America/Los_Angeles', true],
    ['Europe/Berlin', false],
    ['Asia/Tokyo', false],
  ])('at one instant, the local date decides: March 11 is after today in %s: %s', (tz, future) => {
    process.env.TZ = tz;
    expect(isFutureDate('2025-03-11', new Date(Date.UTC(2025, 2, 11, 3, 30)))).toBe(future);
  });

  it.each([
    ['2025-03-14', 2025, 'Friday, March 14'],
    ['2026-01-01', 2025, 'Thursday, January 1, 2026'],
    ['2024-02-29', 2024, 'Thursday, February 29'],
    ['2025-12-31', 2026, 'Wednesday, December 31, 2025'],
  ])('longDateLabel(%s) in %i is "%s"', (date, year, label) => {
    process.env.TZ = 'America/Sao_Paulo';
    expect(longDateLabel(date, year)).toBe(label);
  });
});
