/** A calendar day in local time, "YYYY-MM-DD". Text order is date order. */
export type LocalDate = string;

/**
 * One day's record in the `observations` table. Records are loose: a field
 * that is not set is absent. Imported or synced records may carry values
 * outside these unions, so readers must tolerate anything.
 */
export interface Observation {
  id?: number;
  date: LocalDate;
  cycleId?: number;
  bleeding?: string;
  brown?: boolean;
  mucusStretch?: string;
  mucusCharacteristics?: string[];
  frequency?: string;
  isPeakDay?: boolean;
  isCycleStart?: boolean;
  stampOverride?: string;
  intercourse?: boolean;
  notes?: string;
  stamp?: string;
  updatedAt?: string;
}

/** The ten fields the user enters; everything else is bookkeeping. */
const CONTENT_FIELDS = [
  'bleeding',
  'brown',
  'mucusStretch',
  'mucusCharacteristics',
  'frequency',
  'isPeakDay',
  'isCycleStart',
  'stampOverride',
  'intercourse',
  'notes',
] as const satisfies readonly (keyof Observation)[];

/**
 * Whether two stored records of one date are the same day as she sees it: the
 * fields she enters and the time of the last save. The derived stamp and
 * cycle, which every evaluation may rewrite, do not count. Undefined is no record.
 */
export function sameStoredDay(a: Observation | undefined, b: Observation | undefined): boolean {
  if (!a || !b) return a === b;
  const fields = ['date', ...CONTENT_FIELDS, 'updatedAt'] as const;
  return fields.every((key) => JSON.stringify(a[key]) === JSON.stringify(b[key]));
}

/** A row of the `cycles` table; everything but `id` is derived. */
export interface Cycle {
  id?: number;
  startDate: LocalDate;
  /** Exclusive end: the next cycle's first day. Absent on the running cycle. */
  endDate?: LocalDate;
  length?: number;
  peakDay?: LocalDate;
}

export type Theme = 'system' | 'light' | 'dark';

export interface Settings {
  id: 1;
  defaultView: 'chart' | 'calendar';
  theme?: Theme;
  bipDescription?: string;
  /** The daily reminder is on (off when absent). */
  dailyReminder?: boolean;
  /** Her reminder time, local "HH:MM" (DEFAULT_REMINDER_TIME when absent). */
  reminderTime?: string;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({ id: 1, defaultView: 'chart' });
