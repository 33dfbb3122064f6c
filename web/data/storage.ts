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

import type { Language } from '../core/i18n';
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
  'keysMirrored',
  'theme',
  'accessibility',
  'mergedAccount',
  'syncPaused',
  'shareKeyAt',
  'lastBackupTime',
  'dayReminderShown',
  'language',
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
    if (s) {
      if (value === null) s.removeItem(key);
      else s.setItem(key, value);
    }
  } catch {
    // Storage refused the write (quota, disabled): the value stays as it was.
  }
  if (which === 'local') mirrorWrite(key, value);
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
  /** The account (its id as text) whose copy this device has merged with at least once: only then does it upload. */
  mergedAccount: text('local', 'mergedAccount'),
  /** The account (its id as text) for which she paused syncing, keeping a copy this device cannot open. */
  syncPaused: text('local', 'syncPaused'),
  /** ISO-8601 UTC time the share key was made or withdrawn: of two devices' keys the later counts. */
  shareKeyAt: text('local', 'shareKeyAt'),
  /** ISO-8601 UTC time a backup file was last written (or, on the web, handed to the browser's download). */
  lastBackupTime: text('local', 'lastBackupTime'),
  /** The local date (YYYY-MM-DD) the daily reminder was last shown on this device. */
  dayReminderShown: text('local', 'dayReminderShown'),
  /** The language she chose on this device; absent (or unknown) follows the system. */
  language: choice<Language>('local', 'language', ['en', 'es']),
  /** Per window: the signed-out reminder was dismissed; only "1" counts. */
  authReminderDismissed: exactFlag('session', 'authReminderDismissed', '1'),
} as const;

// ---- keys kept twice ----

/**
 * Keys that must survive the loss of this store (WebKit has deleted it when
 * the disk was full, while the chart database survived): each is also kept
 * in the chart database (key-mirror.ts), and restored from there at start-up.
 * A registered per-origin key joins by being named here; nothing else changes.
 */
export const MIRRORED_KEYS = ['e2eKey', 'shareKey', 'shareKeyAt', 'syncPending', 'lastBackupTime'] as const satisfies readonly OriginKey[];

export type MirroredKey = (typeof MIRRORED_KEYS)[number];
/** The mirrored keys' texts; an absent key has no entry. */
export type MirroredValues = Partial<Record<MirroredKey, string>>;

/**
 * "1" while this store has been kept in step with the database's copy. Its
 * absence at start-up means the store was lost (or never mirrored): only
 * then do keys come back from the copy, so a key cleared here stays cleared
 * even when clearing the copy failed.
 */
const MIRROR_MARK: OriginKey = 'keysMirrored';

interface Mirror {
  values: MirroredValues;
  save(values: MirroredValues): void;
}
let mirror: Mirror | undefined;

function isMirrored(key: string): key is MirroredKey {
  return (MIRRORED_KEYS as readonly string[]).includes(key);
}

/**
 * The intended values, not what this store managed to keep: a write that
 * the store refused still reaches the copy.
 */
function mirrorWrite(key: string, value: string | null): void {
  if (!mirror || !isMirrored(key)) return;
  if (value) mirror.values[key] = value;
  else delete mirror.values[key];
  mirror.save({ ...mirror.values });
}

/** Keeps only mirrored keys with non-empty text from a stored copy of any shape. */
function parseMirroredValues(stored: unknown): MirroredValues {
  const values: MirroredValues = {};
  if (typeof stored !== 'object' || stored === null) return values;
  for (const key of MIRRORED_KEYS) {
    const value = (stored as Record<string, unknown>)[key];
    if (typeof value === 'string' && value !== '') values[key] = value;
  }
  return values;
}

/**
 * Joins this store with the database's copy `stored` (undefined: none), once
 * at start-up before anything reads the mirrored keys. When this store was
 * lost, keys it lacks come back from the copy; otherwise it holds the truth.
 * From then on every write of a mirrored key also goes to `save`, which gets
 * the full set of values. Returns the values the copy must hold now.
 */
export function attachKeyMirror(stored: unknown, save: (values: MirroredValues) => void): MirroredValues {
  mirror = undefined;
  const copy = parseMirroredValues(stored);
  const intact = readRaw('local', MIRROR_MARK) !== null;
  const values: MirroredValues = {};
  for (const key of MIRRORED_KEYS) {
    let value = readRaw('local', key) || undefined;
    if (value === undefined && !intact && copy[key] !== undefined) {
      value = copy[key];
      writeRaw('local', key, value);
    }
    if (value !== undefined) values[key] = value;
  }
  writeRaw('local', MIRROR_MARK, '1');
  mirror = { values, save };
  return { ...values };
}

/** Test support: stops mirroring. */
export function detachKeyMirror(): void {
  mirror = undefined;
}
