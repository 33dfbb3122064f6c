import { addDays } from '../../web/core/dates';
import type { Observation } from '../../web/core/records';

/**
 * One cycle recorded day by day, as a user would: flow, dry days, mucus
 * building to a marked Peak Day, then dry days. Cycle length `length`.
 */
export function cycleDays(startDate: string, length: number, options: { intercourseOn?: number[]; notes?: string } = {}): Observation[] {
  const peak = Math.max(9, length - 14); // day number of the Peak Day
  const days: Observation[] = [];
  for (let d = 1; d <= length; d++) {
    const o: Observation = { date: addDays(startDate, d - 1), isPeakDay: false, intercourse: false };
    if (d === 1) Object.assign(o, { bleeding: 'H' });
    else if (d === 2) Object.assign(o, { bleeding: 'M' });
    else if (d === 3) Object.assign(o, { bleeding: 'L', mucusStretch: '0', frequency: 'x1' });
    else if (d === peak - 3) Object.assign(o, { mucusStretch: '6', mucusCharacteristics: ['C'], frequency: 'x1' });
    else if (d === peak - 2) Object.assign(o, { mucusStretch: '8', mucusCharacteristics: ['K'], frequency: 'x2' });
    else if (d === peak - 1) Object.assign(o, { mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'x2' });
    else if (d === peak) Object.assign(o, { mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'AD', isPeakDay: true });
    else Object.assign(o, { mucusStretch: '0', frequency: 'x1' });
    if (options.intercourseOn?.includes(d)) o.intercourse = true;
    if (options.notes && d === 1) o.notes = options.notes;
    days.push(o);
  }
  return days;
}

/**
 * A history of daily observations covering `years` years and ending on
 * `lastDate`: cycles of 25 to 33 days (deterministic), about 13 a year.
 */
export function generateHistory(years: number, lastDate: string): Observation[] {
  const first = addDays(lastDate, -Math.round(years * 365.25) + 1);
  let seed = 12345;
  const next = (): number => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const out: Observation[] = [];
  let start = first;
  while (start <= lastDate) {
    const length = 25 + Math.floor(next() * 9);
    for (const o of cycleDays(start, length, { intercourseOn: [10, 17 + Math.floor(next() * 6)] })) {
      if (o.date <= lastDate) out.push(o);
    }
    start = addDays(start, length);
  }
  return out;
}

/** Number of cycles a generated history makes (each starts on an "H" day). */
export function cycleCountOf(history: readonly Observation[]): number {
  return history.filter((o) => o.bleeding === 'H').length;
}
