/**
 * Test support: a plain day-by-day re-statement of the cycle and stamp rules,
 * written without the engine's helpers, and a seeded generator of random
 * charting histories. Only tests import this file.
 */
import type { Observation } from './records';

export interface ReferenceCycle {
  startDate: string;
  endDate?: string;
  length?: number;
  peakDay?: string;
}

export interface ReferenceResult {
  cycles: ReferenceCycle[];
  /** Per observation date: index of its cycle and its stamp. */
  days: Map<string, { cycle: number; stamp: string }>;
}

const realDate = (s: unknown): s is string => {
  if (typeof s !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(s)) return false;
  const [y, m, d] = s.split('-').map(Number) as [number, number, number];
  const t = new Date(Date.UTC(2000, 0, 1));
  t.setUTCFullYear(y, m - 1, d);
  return t.getUTCFullYear() === y && t.getUTCMonth() === m - 1 && t.getUTCDate() === d;
};

const utcDay = (s: string): number => {
  const [y, m, d] = s.split('-').map(Number) as [number, number, number];
  const t = new Date(Date.UTC(2000, 0, 1));
  t.setUTCFullYear(y, m - 1, d);
  return Math.round(t.getTime() / 86_400_000);
};
const gap = (a: string, b: string): number => utcDay(b) - utcDay(a);

const flow = (o: Observation) => o.bleeding === 'H' || o.bleeding === 'M' || o.bleeding === 'L';
const mucus = (s: unknown) => typeof s === 'string' && s !== '' && !['0', '2', '2W', '4'].includes(s);
const peakType = (o: Observation): boolean => {
  const s = o.mucusStretch;
  if (typeof s !== 'string' || !/^[0-9]/.test(s)) return false;
  const chars = Array.isArray(o.mucusCharacteristics) ? o.mucusCharacteristics : [];
  return parseInt(s, 10) >= 10 || chars.includes('K') || chars.includes('L');
};

/** A day's place against its cycle's Peak: the count after it, past its window, or in the fertile window. */
type DayContext = { count?: number; past?: boolean; fertile?: boolean };

export function referenceStamp(o: Observation, ctx: DayContext): string {
  if (o.isPeakDay === true) return 'whiteBabyP';
  const override = typeof o.stampOverride === 'string' ? o.stampOverride : '';
  if (ctx.count) {
    if (override === 'yellow' || override === 'yellowBaby') return 'yellowBaby' + ctx.count;
    return (mucus(o.mucusStretch) ? 'whiteBaby' : 'greenBaby') + ctx.count;
  }
  if (override) return override;
  if (['H', 'M', 'L', 'VL'].includes(o.bleeding as string) || o.brown === true) return 'red';
  if (mucus(o.mucusStretch)) return ctx.past ? 'white' : 'whiteBaby';
  const bleedingEmpty = o.bleeding === undefined || o.bleeding === '' || typeof o.bleeding !== 'string';
  if (bleedingEmpty && ctx.fertile) return 'greenBaby'; // brown is already red
  return 'green';
}

/** Cycle start dates: the first day, a forced start, or flow after 3 dry days or 14 days without flow. */
function cycleStarts(obs: readonly Observation[]): { date: string; forced: boolean }[] {
  const starts: { date: string; forced: boolean }[] = [];
  let dry = 0;
  let lastFlow: string | undefined;
  for (const o of obs) {
    const forcedStart = o.isCycleStart === true;
    if (starts.length === 0) {
      starts.push({ date: o.date, forced: forcedStart });
    } else {
      const current = starts[starts.length - 1]!;
      const sinceFlow = lastFlow === undefined ? Infinity : gap(lastFlow, o.date);
      const shielded = current.forced && gap(current.date, o.date) < 14;
      if (forcedStart || (flow(o) && !shielded && (dry >= 3 || sinceFlow >= 14))) {
        starts.push({ date: o.date, forced: forcedStart });
        dry = 0;
      }
    }
    if (flow(o)) {
      lastFlow = o.date;
      dry = 0;
    } else {
      dry++;
    }
  }
  return starts;
}

/** A cycle's Peak: its last marked day, else its last peak-type day that is not its last day. */
function peakOf(list: readonly Observation[]): string | undefined {
  const marked = list.filter((o) => o.isPeakDay === true);
  if (marked.length) return marked[marked.length - 1]!.date;
  let latest = -1;
  list.forEach((o, j) => {
    if (peakType(o)) latest = j;
  });
  return latest >= 0 && latest < list.length - 1 ? list[latest]!.date : undefined;
}

/** Where a day stands against its cycle's Peak days. */
function dayContext(o: Observation, list: readonly Observation[], peakDay: string | undefined): DayContext {
  let peaks = list.filter((x) => x.isPeakDay === true).map((x) => x.date);
  if (!peaks.length && peakDay) peaks = [peakDay];
  const fertile = list.some((x) => x.date <= o.date && mucus(x.mucusStretch));
  const before = peaks.filter((p) => p < o.date).sort();
  if (peaks.includes(o.date)) return {};
  if (before.length) {
    const n = gap(before[before.length - 1]!, o.date);
    return n <= 3 ? { count: n } : { past: true };
  }
  return { fertile };
}

/** Cycles, assignments and stamps of a history, straight from the rules. */
export function reference(observations: readonly Observation[]): ReferenceResult {
  const obs = observations.filter((o) => realDate(o.date)).sort((a, b) => (a.date < b.date ? -1 : 1));
  const starts = cycleStarts(obs);
  const cycles: ReferenceCycle[] = starts.map((s, i) => {
    const next = starts[i + 1];
    return next ? { startDate: s.date, endDate: next.date, length: gap(s.date, next.date) } : { startDate: s.date };
  });
  const members: Observation[][] = cycles.map(() => []);
  const cycleOf = new Map<string, number>();
  for (const o of obs) {
    let c = 0;
    for (let i = 0; i < cycles.length; i++) if (cycles[i]!.startDate <= o.date) c = i;
    members[c]!.push(o);
    cycleOf.set(o.date, c);
  }
  cycles.forEach((cycle, i) => {
    const peakDay = peakOf(members[i]!);
    if (peakDay !== undefined) cycle.peakDay = peakDay;
  });

  const days = new Map<string, { cycle: number; stamp: string }>();
  for (const o of obs) {
    const c = cycleOf.get(o.date)!;
    days.set(o.date, { cycle: c, stamp: referenceStamp(o, dayContext(o, members[c]!, cycles[c]!.peakDay)) });
  }
  return { cycles, days };
}

/** Small seeded PRNG (mulberry32). */
export function prng(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pick = <T>(rnd: () => number, list: readonly T[]): T => list[Math.floor(rnd() * list.length)]!;

/**
 * A random history: bleeding episodes, dry and mucus days, gaps, forced
 * starts, marked peaks, overrides and the odd values imports bring.
 */
export function randomHistory(rnd: () => number, days: number, start = '2024-02-20'): Observation[] {
  const out: Observation[] = [];
  const [y, m, d] = start.split('-').map(Number) as [number, number, number];
  let phase = 0;
  for (let i = 0; i < days; i++) {
    const t = new Date(Date.UTC(y, m - 1, d + i));
    const date = t.toISOString().slice(0, 10);
    phase = phase >= 24 + Math.floor(rnd() * 12) ? 0 : phase + 1;
    if (rnd() < 0.15) continue; // unrecorded day
    if (rnd() < 0.01) {
      i += 10 + Math.floor(rnd() * 12); // long gap
      continue;
    }
    const o: Observation = { date };
    const bleeds = phase < 5 || rnd() < 0.05;
    if (bleeds) {
      o.bleeding = pick(rnd, ['H', 'M', 'L', 'VL', 'VL', 'L']);
      if (rnd() < 0.1) o.brown = true;
    } else if (rnd() < 0.05) {
      o.brown = rnd() < 0.7;
    }
    if (o.bleeding !== 'H' && o.bleeding !== 'M') {
      const r = rnd();
      if (r < 0.45) o.mucusStretch = pick(rnd, ['0', '2', '2W', '4']);
      else if (r < 0.85) o.mucusStretch = pick(rnd, ['6', '8', '10', '10DL', '10SL', '10WL']);
      else if (r < 0.87) o.mucusStretch = '';
      if (rnd() < 0.4) o.mucusCharacteristics = [...new Set([pick(rnd, ['C', 'K', 'L', 'P']), pick(rnd, ['G', 'K', 'Y'])])];
      else if (rnd() < 0.03) o.mucusCharacteristics = [];
      if (rnd() < 0.6) o.frequency = pick(rnd, ['x1', 'x2', 'x3', 'AD']);
    }
    o.isPeakDay = rnd() < 0.04;
    if (rnd() < 0.03) o.isCycleStart = true;
    else if (rnd() < 0.02) o.isCycleStart = pick(rnd, [false, 'true', 1] as unknown as boolean[]);
    if (rnd() < 0.04) o.stampOverride = pick(rnd, ['yellow', 'yellow', 'yellowBaby', 'purple', '']);
    if (rnd() < 0.2) o.intercourse = rnd() < 0.5;
    out.push(o);
  }
  return out;
}
