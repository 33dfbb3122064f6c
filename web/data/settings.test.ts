import { beforeEach, expect, test } from 'vitest';
import { db } from './db';
import { ensureSettings, normalizeSettings, readSettings } from './settings';

beforeEach(async () => {
  await db.settings.clear();
});

test('a fresh database gets exactly one settings record, and a second run changes nothing', async () => {
  await ensureSettings();
  await ensureSettings();
  expect(await db.settings.toArray()).toEqual([{ id: 1, defaultView: 'chart' }]);
  expect((await readSettings()).theme).toBeUndefined();
});

test('an existing record is left as it is', async () => {
  await db.settings.put({ id: 1, defaultView: 'calendar', theme: 'dark', bipDescription: 'dry' });
  await ensureSettings();
  expect(await db.settings.get(1)).toEqual({ id: 1, defaultView: 'calendar', theme: 'dark', bipDescription: 'dry' });
});

test.each([
  ['missing', undefined, { id: 1, defaultView: 'chart' }],
  ['not an object', 'garbage', { id: 1, defaultView: 'chart' }],
  ['theme 42, no defaultView', { id: 1, theme: 42 }, { id: 1, defaultView: 'chart' }],
  ['unknown view and theme', { id: 1, defaultView: 'list', theme: 'blue' }, { id: 1, defaultView: 'chart' }],
  ['empty pattern text', { id: 1, defaultView: 'chart', bipDescription: '' }, { id: 1, defaultView: 'chart' }],
  [
    'valid',
    { id: 1, defaultView: 'calendar', theme: 'light', bipDescription: 'x' },
    { id: 1, defaultView: 'calendar', theme: 'light', bipDescription: 'x' },
  ],
  [
    'reminder on at 07:30',
    { id: 1, defaultView: 'chart', dailyReminder: true, reminderTime: '07:30' },
    { id: 1, defaultView: 'chart', dailyReminder: true, reminderTime: '07:30' },
  ],
  [
    'reminder "true" as text, time out of range',
    { id: 1, defaultView: 'chart', dailyReminder: 'true', reminderTime: '24:00' },
    { id: 1, defaultView: 'chart' },
  ],
])('normalizeSettings: %s', (_name, stored, expected) => {
  expect(normalizeSettings(stored)).toEqual(expected);
});

test('readSettings falls back to defaults for a corrupt stored record', async () => {
  await db.settings.put({ id: 1, theme: 42 } as never);
  expect(await readSettings()).toEqual({ id: 1, defaultView: 'chart' });
});
