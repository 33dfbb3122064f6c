/**
 * The register of every small value the front end keeps in the browser's
 * key-value stores. This is the only module that touches localStorage or
 * sessionStorage: everything else goes through the typed accessors below.
 *
 * Stored values may be anything (older versions, manual edits, other pages),
 * so every reader applies its own test and never trusts the text. Storage
 * that is unavailable or throws (disabled, full, private mode) reads as
 * absent and ignores writes.
 */

import type { Theme } from '../core/records';

type Area = 'local' | 'session';

/** Per-origin keys: shared by every page of the origin, outlive the window. */
export const ORIGIN_KEYS = [
  'disclaimerDismissed',
  'forceSampleChart',
  'sampleDismissed',
  'chartZoom',
  'lastSyncTime',
  'syncPending',
  'shareKey',
  'e2eKey',
  'authExpected',
  'lastAccountEmail',
  'lastAccountName',
  'cookieConsent',
  'theme',
  'accessibility',
  'lastBackupTime',
] as const;

/** Per-window keys: live as long as the window. */
export const WINDOW_KEYS = ['authReminderDismissed'] as const;

export type OriginKey = (typeof ORIGIN_KEYS)[number];
export type WindowKey = (typeof WINDOW_KEYS)[number];

function area(which: Area): Storage | undefined {
  try {
    return which === 'local' ? globalThis.localStorage : globalThis.sessionStorage;
  } catch {
    return undefined;
  }
}

function readRaw(which: Area, key: string): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeRaw(which: Area, key: string, value: string | null): void {
  try {
    const s = area(which);
    if (!s) return;
    if (value === null) s.removeItem(key);
    else s.setItem(key, value);
  } catch {
    // Storage refused the write (quota, disabled): the value stays as it was.
  }
}

/** A yes/no key: `set(true)` stores the marker text, `set(false)` removes the key. */
export interface FlagKey {
  get(): boolean;
  set(on: boolean): void;
}

/** A key holding free text; empty text reads as absent. */
export interface TextKey {
  get(): string | undefined;
  set(value: string | undefined): void;
}

/** A key holding one of a fixed set of words. */
export interface ChoiceKey<T extends string> {
  get(): T | undefined;
  set(value: T | undefined): void;
}

/** "Any value present": a stored non-empty text counts. */
function presentFlag(which: Area, key: string, marker: string): FlagKey {
  return {
    get: () => !!readRaw(which, key),
    set: (on) => writeRaw(which, key, on ? marker : null),
  };
}

/** "Equals marker": only the exact text counts. */
function exactFlag(which: Area, key: string, marker: string): FlagKey {
  return {
    get: () => readRaw(which, key) === marker,
    set: (on) => writeRaw(which, key, on ? marker : null),
  };
}

function text(which: Area, key: string): TextKey {
  return {
    get: () => readRaw(which, key) || undefined,
    set: (value) => writeRaw(which, key, value ? value : null),
  };
}

function choice<T extends string>(which: Area, key: string, values: readonly T[]): ChoiceKey<T> {
  const valid = (v: unknown): v is T => typeof v === 'string' && (values as readonly string[]).includes(v);
  return {
    get: () => {
      const v = readRaw(which, key);
      return valid(v) ? v : undefined;
    },
    set: (value) => writeRaw(which, key, valid(value) ? value : null),
  };
}

export type ChartZoom = 'normal' | 'compact' | 'trend';
export type CookieConsent = 'accepted' | 'declined';

const zoomKey = choice<Exclude<ChartZoom, 'normal'>>('local', 'chartZoom', ['compact', 'trend']);
const themeKey = choice<Exclude<Theme, 'system'>>('local', 'theme', ['light', 'dark']);

/** Typed accessors, one per registered key. */
export const storedKeys = {
  /** The first-run disclaimer was acknowledged ("1"). */
  disclaimerDismissed: presentFlag('local', 'disclaimerDismissed', '1'),
  /** Show the sample chart instead of the user's own data; only "true" counts. */
  forceSampleChart: exactFlag('local', 'forceSampleChart', 'true'),
  /** The user dismissed the sample chart ("true"; any value counts). */
  sampleDismissed: presentFlag('local', 'sampleDismissed', 'true'),
  /** Chart zoom level; "normal" is stored as absence, unknown values read as "normal". */
  chartZoom: {
    get: (): ChartZoom => zoomKey.get() ?? 'normal',
    set: (zoom: ChartZoom): void => zoomKey.set(zoom === 'normal' ? undefined : zoom),
  },
  /** ISO-8601 UTC time of the last successful upload, merge or download. */
  lastSyncTime: text('local', 'lastSyncTime'),
  /** An upload failed and waits to be retried ("true"; any value counts). */
  syncPending: presentFlag('local', 'syncPending', 'true'),
  /** Base64 key of the shared-chart copy. */
  shareKey: text('local', 'shareKey'),
  /** Base64 raw end-to-end encryption key. */
  e2eKey: text('local', 'e2eKey'),
  /** An account was signed in on this device and not signed out; only "1" counts. */
  authExpected: exactFlag('local', 'authExpected', '1'),
  lastAccountEmail: text('local', 'lastAccountEmail'),
  lastAccountName: text('local', 'lastAccountName'),
  /** The analytics consent answer; any other stored text reads as no answer. */
  cookieConsent: choice<CookieConsent>('local', 'cookieConsent', ['accepted', 'declined']),
  /**
   * The theme last applied, so that the next start paints in it before the
   * database is open; the settings record stays the source. "system" is
   * stored as absence, unknown values read as "system".
   */
  theme: {
    get: (): Theme => themeKey.get() ?? 'system',
    set: (theme: Theme): void => themeKey.set(theme === 'system' ? undefined : theme),
  },
  /** The Accessibility option of the Theme card is on; only "1" counts. */
  accessibility: exactFlag('local', 'accessibility', '1'),
  /** ISO-8601 UTC time a backup file was last written (or, on the web, handed to the browser's download). */
  lastBackupTime: text('local', 'lastBackupTime'),
  /** Per window: the signed-out reminder was dismissed; only "1" counts. */
  authReminderDismissed: exactFlag('session', 'authReminderDismissed', '1'),
} as const;

/** Removes registered per-origin keys (e.g. on sign-out or account deletion). */
export function removeOriginKeys(keys: readonly OriginKey[]): void {
  for (const key of keys) writeRaw('local', key, null);
}
