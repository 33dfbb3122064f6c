import { DEFAULT_SETTINGS, type Settings, type Theme } from '../core/records';
import { isReminderTime } from '../core/reminder';
import { db } from './db';

/** Writes the default settings record when none exists. First step of start-up. */
export async function ensureSettings(): Promise<void> {
  await db.transaction('rw', db.settings, async () => {
    if ((await db.settings.get(1)) === undefined) await db.settings.put({ ...DEFAULT_SETTINGS });
  });
}

const THEMES: readonly Theme[] = ['system', 'light', 'dark'];

/**
 * The settings record as readers may rely on it. The stored record may be
 * missing or carry odd values (synced from another device, edited by hand):
 * unknown values fall back to the defaults instead of reaching the views.
 */
export function normalizeSettings(stored: unknown): Settings {
  const record = (typeof stored === 'object' && stored !== null ? stored : {}) as Record<string, unknown>;
  const settings: Settings = {
    id: 1,
    defaultView: record.defaultView === 'calendar' ? 'calendar' : 'chart',
  };
  if (THEMES.includes(record.theme as Theme)) settings.theme = record.theme as Theme;
  if (typeof record.bipDescription === 'string' && record.bipDescription !== '') {
    settings.bipDescription = record.bipDescription;
  }
  if (record.dailyReminder === true) settings.dailyReminder = true;
  if (isReminderTime(record.reminderTime)) settings.reminderTime = record.reminderTime;
  return settings;
}

/** Reads the settings record (key 1), normalised; defaults when it is missing. */
export async function readSettings(): Promise<Settings> {
  return normalizeSettings(await db.settings.get(1));
}

type SettingsField = Exclude<keyof Settings, 'id'>;

/**
 * Writes one field of the settings record (undefined removes it), keeping
 * every other field as stored at that moment; a missing record starts from
 * the defaults. Read and write share one transaction, so two quick writes of
 * different fields both survive.
 */
export async function writeSettingsField<K extends SettingsField>(field: K, value: Settings[K] | undefined): Promise<void> {
  await db.transaction('rw', db.settings, async () => {
    const stored: unknown = await db.settings.get(1);
    const record: Record<string, unknown> = typeof stored === 'object' && stored !== null ? { ...stored } : { ...DEFAULT_SETTINGS };
    if (value === undefined) delete record[field];
    else record[field] = value;
    record.id = 1;
    await db.settings.put(record as unknown as Settings);
  });
}
