/** A generated charting history of daily observations for the cycle benchmark. */
import type { Observation } from '../web/core/records';
import { prng } from '../web/core/reference-model';

const utc = (s: string): number => Date.parse(`${s}T00:00:00Z`);
const iso = (t: number): string => new Date(t).toISOString().slice(0, 10);

/**
 * One observation a day for `years` years from 2015-01-01: cycles of 25-32
 * days with five bleeding days, dry days, a mucus build-up to a Peak Day
 * (marked in about half the cycles), and dry days after it.
 */
export function generateHistory(years: number, seed = 42): Observation[] {
  const rnd = prng(seed);
  const start = utc('2015-01-01');
  const end = utc(`${2015 + years}-01-01`);
  const out: Observation[] = [];
  let cycleDay = 0;
  let length = 28;
  let peak = 14;
  for (let t = start; t < end; t += 86_400_000) {
    if (cycleDay === length) {
      cycleDay = 0;
      length = 25 + Math.floor(rnd() * 8);
      peak = length - 14 + Math.floor(rnd() * 3) - 1;
    }
    const o: Observation = { date: iso(t), isPeakDay: false, intercourse: rnd() < 0.15, updatedAt: '2025-01-01T00:00:00.000Z' };
    const bleeding = ['H', 'H', 'M', 'L', 'VL'][cycleDay];
    if (bleeding) o.bleeding = bleeding;
    if (cycleDay >= 2) {
      if (cycleDay < peak - 4 || cycleDay > peak) {
        o.mucusStretch = cycleDay === peak + 2 && rnd() < 0.3 ? '6' : '0';
        o.frequency = 'x1';
      } else {
        o.mucusStretch = cycleDay === peak ? '10' : (['6', '8', '10', '10'][cycleDay - peak + 4] ?? '8');
        o.mucusCharacteristics = cycleDay >= peak - 1 ? ['K', 'L'] : ['C'];
        o.frequency = cycleDay === peak ? 'AD' : 'x2';
        if (cycleDay === peak && rnd() < 0.5) o.isPeakDay = true;
      }
    }
    out.push(o);
    cycleDay++;
  }
  return out;
}
