import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { storedKeys } from './storage';
import { installMemoryStorage, type MemoryStorage } from './test-storage';

let local: MemoryStorage;
let session: MemoryStorage;
beforeEach(() => {
  ({ local, session } = installMemoryStorage());
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("readers apply the register's tests to whatever text is stored", () => {
  const get = (name: keyof typeof storedKeys) => () => storedKeys[name].get();
  test.each([
    // key, stored text (null: absent), what the reader sees
    ['chartZoom', null, 'normal'],
    ['chartZoom', 'compact', 'compact'],
    ['chartZoom', 'trend', 'trend'],
    ['chartZoom', 'normal', 'normal'],
    ['chartZoom', 'Compact', 'normal'],
    ['chartZoom', '', 'normal'],
    ['forceSampleChart', 'true', true],
    ['forceSampleChart', 'TRUE', false],
    ['forceSampleChart', '1', false],
    ['forceSampleChart', null, false],
    ['sampleDismissed', 'true', true],
    ['sampleDismissed', 'yes', true],
    ['sampleDismissed', null, false],
    ['disclaimerDismissed', '1', true],
    ['disclaimerDismissed', 'anything', true],
    ['disclaimerDismissed', null, false],
    ['syncPending', 'false', true],
    ['authExpected', '1', true],
    ['authExpected', 'true', false],
    ['cookieConsent', 'accepted', 'accepted'],
    ['cookieConsent', 'declined', 'declined'],
    ['cookieConsent', 'maybe', undefined],
    ['lastSyncTime', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z'],
    ['lastAccountEmail', null, undefined],
    ['theme', 'dark', 'dark'],
    ['theme', 'light', 'light'],
    ['theme', null, 'system'],
    ['theme', 'system', 'system'],
    ['theme', 'Dark', 'system'],
  ] as const)('%s stored as %j reads as %j', (key, text, expected) => {
    if (text !== null) local.setItem(key, text);
    expect(get(key)()).toBe(expected);
  });

  test('authReminderDismissed lives in the per-window store and only "1" counts', () => {
    session.setItem('authReminderDismissed', '1');
    expect(storedKeys.authReminderDismissed.get()).toBe(true);
    expect(local.getItem('authReminderDismissed')).toBeNull();
    session.setItem('authReminderDismissed', 'yes');
    expect(storedKeys.authReminderDismissed.get()).toBe(false);
  });
});

test('writers store the registered texts and remove the key for "off"', () => {
  storedKeys.chartZoom.set('trend');
  expect(local.getItem('chartZoom')).toBe('trend');
  storedKeys.chartZoom.set('normal');
  expect(local.getItem('chartZoom')).toBeNull();
  storedKeys.theme.set('dark');
  expect(local.getItem('theme')).toBe('dark');
  storedKeys.theme.set('system');
  expect(local.getItem('theme')).toBeNull();

  storedKeys.sampleDismissed.set(true);
  storedKeys.forceSampleChart.set(true);
  storedKeys.disclaimerDismissed.set(true);
  storedKeys.authReminderDismissed.set(true);
  expect([local.getItem('sampleDismissed'), local.getItem('forceSampleChart'), local.getItem('disclaimerDismissed')]).toEqual([
    'true',
    'true',
    '1',
  ]);
  expect(session.getItem('authReminderDismissed')).toBe('1');

  storedKeys.forceSampleChart.set(false);
  storedKeys.lastAccountName.set('');
  expect(local.getItem('forceSampleChart')).toBeNull();
  expect(local.getItem('lastAccountName')).toBeNull();
});

test('storage that throws or is missing reads as absent and ignores writes', () => {
  const throwing = {
    getItem: () => {
      throw new Error('SecurityError');
    },
    setItem: () => {
      throw new Error('QuotaExceededError');
    },
    removeItem: () => {
      throw new Error('SecurityError');
    },
  };
  vi.stubGlobal('localStorage', throwing);
  expect(storedKeys.chartZoom.get()).toBe('normal');
  expect(storedKeys.disclaimerDismissed.get()).toBe(false);
  expect(() => storedKeys.chartZoom.set('compact')).not.toThrow();
  expect(() => storedKeys.sampleDismissed.set(false)).not.toThrow();

  vi.stubGlobal('localStorage', undefined);
  expect(storedKeys.forceSampleChart.get()).toBe(false);
  expect(() => storedKeys.disclaimerDismissed.set(true)).not.toThrow();
});
