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
export const CONTENT_FIELDS = [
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
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({ id: 1, defaultView: 'chart' });
