import { describe, expect, it } from 'vitest';
import { DEFAULT_REMINDER_TIME, isReminderTime, reminderDue, reminderTime } from './reminder';

/** A local date-time, built from its wall-clock parts so that the zone does not matter. */
const at = (date: string, time: string): Date => {
  const [y, m, d] = date.split('-').map(Number);
  const [hh, mm, ss = 0] = time.split(':').map(Number);
  return new Date(y!, m! - 1, d!, hh!, mm!, ss);
};

describe('reminderDue', () => {
  const on = { dailyReminder: true };
  const cases: {
    name: string;
    settings: { dailyReminder?: boolean; reminderTime?: string };
    now: Date;
    last?: string;
    recorded?: boolean;
    due: boolean;
  }[] = [
    { name: 'a minute before the default time', settings: on, now: at('2026-03-10', '20:59:59'), due: false },
    { name: 'exactly at the default time', settings: on, now: at('2026-03-10', '21:00'), due: true },
    { name: 'late in the evening', settings: on, now: at('2026-03-10', '23:59:59'), due: true },
    {
      name: 'just after midnight: the new day has not reached the time',
      settings: on,
      now: at('2026-03-11', '00:00'),
      last: '2026-03-10',
      due: false,
    },
    { name: 'today already recorded', settings: on, now: at('2026-03-10', '22:00'), recorded: true, due: false },
    { name: 'already reminded today', settings: on, now: at('2026-03-10', '22:00'), last: '2026-03-10', due: false },
    { name: 'reminded yesterday', settings: on, now: at('2026-03-10', '22:00'), last: '2026-03-09', due: true },
    { name: 'reminded on a later date (clock set back)', settings: on, now: at('2026-03-10', '22:00'), last: '2026-03-12', due: true },
    { name: 'off', settings: { dailyReminder: false }, now: at('2026-03-10', '22:00'), due: false },
    { name: 'never set (off by default)', settings: {}, now: at('2026-03-10', '22:00'), due: false },
    { name: 'her own time, before it', settings: { ...on, reminderTime: '07:30' }, now: at('2026-03-10', '07:29'), due: false },
    { name: 'her own time, at it', settings: { ...on, reminderTime: '07:30' }, now: at('2026-03-10', '07:30'), due: true },
    {
      name: 'midnight: due from the first minute of the day',
      settings: { ...on, reminderTime: '00:00' },
      now: at('2026-03-10', '00:00'),
      last: '2026-03-09',
      due: true,
    },
    {
      name: 'midnight, already reminded today',
      settings: { ...on, reminderTime: '00:00' },
      now: at('2026-03-10', '00:01'),
      last: '2026-03-10',
      due: false,
    },
    { name: 'a minute before midnight', settings: { ...on, reminderTime: '23:59' }, now: at('2026-03-10', '23:58:59'), due: false },
    {
      name: 'a malformed time counts as the default, before it',
      settings: { ...on, reminderTime: '9pm' },
      now: at('2026-03-10', '20:00'),
      due: false,
    },
    {
      name: 'a malformed time counts as the default, after it',
      settings: { ...on, reminderTime: '25:00' },
      now: at('2026-03-10', '21:00'),
      due: true,
    },
  ];
  it.each(cases)('$name → $due', ({ settings, now, last, recorded = false, due }) => {
    expect(reminderDue(settings, now, last, recorded)).toBe(due);
  });
});

describe('reminder time', () => {
  it.each([
    ['00:00', true],
    ['23:59', true],
    ['07:05', true],
    ['24:00', false],
    ['7:05', false],
    ['12:60', false],
    ['', false],
    [2100, false],
  ])('%j is a time of day: %s', (value, valid) => {
    expect(isReminderTime(value)).toBe(valid);
    expect(reminderTime({ reminderTime: value as string })).toBe(valid ? value : DEFAULT_REMINDER_TIME);
  });
});
