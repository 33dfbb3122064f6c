import { addDays } from '../../core/dates';
import type { Cycle, Observation } from '../../core/records';

/** Two finished cycles shown to a new user instead of an empty chart. */
export interface SampleChart {
  cycles: Cycle[];
  /** Cycle id → that cycle's observations in day order. */
  observationsByCycle: Map<number, Observation[]>;
}

interface Entry {
  bleeding?: string;
  brown?: true;
  stretch?: string;
  chars?: string[];
  freq?: string;
  stamp: string;
  peak?: true;
  intercourse?: true;
}

/** `count` copies of one entry, for runs of identical days. */
const run = (count: number, entry: Entry): Entry[] => Array.from({ length: count }, () => entry);
const dry = (stamp = 'green', extra: Partial<Entry> = {}): Entry => ({ stretch: '0', freq: 'x1', stamp, ...extra });

// Index in each list = day offset from the cycle start.
const CYCLE_1: Entry[] = [
  { bleeding: 'H', stretch: '0', freq: 'x3', stamp: 'red' },
  { bleeding: 'M', stretch: '0', freq: 'x3', stamp: 'red' },
  { bleeding: 'M', stretch: '0', freq: 'x2', stamp: 'red' },
  { bleeding: 'L', stretch: '0', freq: 'x1', stamp: 'red' },
  { bleeding: 'VL', stretch: '0', freq: 'x1', stamp: 'red' },
  ...run(3, dry()),
  { stretch: '4', freq: 'x1', stamp: 'green', intercourse: true },
  { stretch: '4', freq: 'x2', stamp: 'green' },
  { stretch: '6', chars: ['K'], freq: 'x2', stamp: 'whiteBaby' },
  { stretch: '8', chars: ['K', 'L'], freq: 'x2', stamp: 'whiteBaby' },
  { stretch: '10', chars: ['K', 'L'], freq: 'x3', stamp: 'whiteBaby' },
  { stretch: '10', chars: ['K', 'L'], freq: 'AD', stamp: 'whiteBabyP', peak: true },
  dry('greenBaby1'),
  dry('greenBaby2'),
  dry('greenBaby3'),
  dry('green', { intercourse: true }),
  ...run(2, dry()),
  dry('green', { intercourse: true }),
  ...run(8, dry()),
];

const CYCLE_2: Entry[] = [
  { bleeding: 'H', stretch: '0', freq: 'x3', stamp: 'red' },
  { bleeding: 'H', stretch: '0', freq: 'x3', stamp: 'red' },
  { bleeding: 'M', stretch: '0', freq: 'x2', stamp: 'red' },
  { bleeding: 'L', stretch: '0', freq: 'x2', stamp: 'red' },
  { bleeding: 'VL', stretch: '0', freq: 'x1', stamp: 'red' },
  dry('red', { brown: true }),
  ...run(2, dry()),
  dry('green', { intercourse: true }),
  dry(),
  { stretch: '4', freq: 'x1', stamp: 'green' },
  { stretch: '4', freq: 'x2', stamp: 'green' },
  { stretch: '6', chars: ['C'], freq: 'x2', stamp: 'whiteBaby' },
  { stretch: '8', chars: ['K', 'L'], freq: 'x2', stamp: 'whiteBaby' },
  { stretch: '10', chars: ['K', 'L'], freq: 'x3', stamp: 'whiteBaby' },
  { stretch: '10', chars: ['K', 'L'], freq: 'AD', stamp: 'whiteBabyP', peak: true },
  dry('greenBaby1', { intercourse: true }),
  { stretch: '6', chars: ['C'], freq: 'x1', stamp: 'whiteBaby2' },
  dry('greenBaby3'),
  ...run(12, dry()),
];

const SAMPLE_CYCLES: readonly { id: number; startDate: string; length: number; peakOffset: number; entries: Entry[] }[] = [
  { id: 1, startDate: '2025-01-01', length: 29, peakOffset: 13, entries: CYCLE_1 },
  { id: 2, startDate: '2025-01-30', length: 31, peakOffset: 15, entries: CYCLE_2 },
];

function toObservation(cycleId: number, startDate: string, dayOffset: number, e: Entry): Observation {
  const o: Observation = { id: cycleId * 100 + dayOffset, date: addDays(startDate, dayOffset), cycleId };
  if (e.bleeding) o.bleeding = e.bleeding;
  if (e.brown) o.brown = true;
  if (e.stretch) o.mucusStretch = e.stretch;
  if (e.chars) o.mucusCharacteristics = [...e.chars];
  if (e.freq) o.frequency = e.freq;
  o.isPeakDay = e.peak === true;
  if (e.intercourse) o.intercourse = true;
  o.stamp = e.stamp;
  return o;
}

/** A fresh copy of the sample data on every call. */
export function buildSampleChart(): SampleChart {
  const cycles: Cycle[] = [];
  const observationsByCycle = new Map<number, Observation[]>();
  for (const c of SAMPLE_CYCLES) {
    cycles.push({
      id: c.id,
      startDate: c.startDate,
      endDate: addDays(c.startDate, c.length),
      peakDay: addDays(c.startDate, c.peakOffset),
      length: c.length,
    });
    observationsByCycle.set(
      c.id,
      c.entries.map((e, offset) => toObservation(c.id, c.startDate, offset, e)),
    );
  }
  return { cycles, observationsByCycle };
}
