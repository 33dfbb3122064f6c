import { describe, expect, test } from 'vitest';
import { evaluateInMemory, type StoredCycle, type StoredObservation } from './engine';
import { changeTime, diffObservations, observationFingerprint, planMerge } from './merge';
import type { Observation } from './records';
import { prng, randomHistory, reference } from './reference-model';

const T1 = '2025-03-01T08:00:00.000Z';
const T2 = '2025-03-01T09:00:00.000Z';

describe('what counts as a difference', () => {
  const base: Observation = { date: '2025-03-01', mucusStretch: '10', mucusCharacteristics: ['K', 'C'], frequency: 'x3', notes: 'stretchy' };
  test.each<[string, Partial<Observation> | Record<string, unknown>, boolean]>([
    ['stamp', { stamp: 'whiteBaby' }, false],
    ['cycleId', { cycleId: 99 }, false],
    ['updatedAt', { updatedAt: T2 }, false],
    ['id', { id: 42 }, false],
    ['notes with white space around them', { notes: '  stretchy\n' }, false],
    ['characteristics in another order', { mucusCharacteristics: ['C', 'K'] }, false],
    ['brown absent vs false', { brown: false }, false],
    ['intercourse absent vs false', { intercourse: false }, false],
    ['notes inside text', { notes: 'stretch y' }, true],
    ['notes removed', { notes: undefined }, true],
    ['stretch', { mucusStretch: '8' }, true],
    ['frequency absent', { frequency: undefined }, true],
    ['peak marked', { isPeakDay: true }, true],
    ['forced start', { isCycleStart: true }, true],
    ['override', { stampOverride: 'yellow' }, true],
    ['bleeding', { bleeding: 'L' }, true],
    ['a truthy non-boolean peak counts as false', { isPeakDay: 'yes' }, false],
  ])('%s → different: %s', (_name, change, different) => {
    const other = { ...base, ...change } as Observation;
    for (const key of Object.keys(change)) if ((change as Record<string, unknown>)[key] === undefined) delete (other as unknown as Record<string, unknown>)[key];
    expect(observationFingerprint(other) !== observationFingerprint(base)).toBe(different);
  });

  test('damaged fields do not break the fingerprint', () => {
    expect(() => observationFingerprint({ date: 'x', mucusCharacteristics: 'K' as unknown as string[], notes: 5 as unknown as string })).not.toThrow();
  });
});

describe('the merge plan', () => {
  const day = (date: string, fields: Partial<Observation> = {}): Observation => ({ date, ...fields });
  test.each<[string, Observation[], Observation[], { added: string[]; replaced: string[]; pushed: number }]>([
    ['same day changed on both, server newer: replaced', [day('2025-03-01', { id: 7, bleeding: 'H', updatedAt: T1 })], [day('2025-03-01', { bleeding: 'L', updatedAt: T2 })], { added: [], replaced: ['2025-03-01'], pushed: 0 }],
    ['same day changed on both, device newer: kept and pushed', [day('2025-03-01', { id: 7, bleeding: 'H', updatedAt: T2 })], [day('2025-03-01', { bleeding: 'L', updatedAt: T1 })], { added: [], replaced: [], pushed: 1 }],
    ['equal updatedAt, different content: the device wins', [day('2025-03-01', { id: 7, bleeding: 'H', updatedAt: T1 })], [day('2025-03-01', { bleeding: 'L', updatedAt: T1 })], { added: [], replaced: [], pushed: 1 }],
    ['server record without updatedAt never replaces', [day('2025-03-01', { id: 7, bleeding: 'H', updatedAt: T1 })], [day('2025-03-01', { bleeding: 'L' })], { added: [], replaced: [], pushed: 1 }],
    ['device record without updatedAt is replaced', [day('2025-03-01', { id: 7, bleeding: 'H' })], [day('2025-03-01', { bleeding: 'L', updatedAt: T1 })], { added: [], replaced: ['2025-03-01'], pushed: 0 }],
    ['neither has updatedAt: the device wins', [day('2025-03-01', { id: 7, bleeding: 'H' })], [day('2025-03-01', { bleeding: 'L' })], { added: [], replaced: [], pushed: 1 }],
    ['only stamp, cycleId and updatedAt differ: nothing', [day('2025-03-01', { id: 7, stamp: 'red', cycleId: 1, updatedAt: T1, bleeding: 'H' })], [day('2025-03-01', { stamp: 'green', cycleId: 5, updatedAt: T2, bleeding: 'H' })], { added: [], replaced: [], pushed: 0 }],
    ['notes differing only in white space: nothing', [day('2025-03-01', { id: 7, notes: 'tired', updatedAt: T1 })], [day('2025-03-01', { notes: ' tired  ', updatedAt: T2 })], { added: [], replaced: [], pushed: 0 }],
    ['a day deleted here comes back from the server', [], [day('2025-03-01', { bleeding: 'H', updatedAt: T1 })], { added: ['2025-03-01'], replaced: [], pushed: 0 }],
    ['a day only here is pushed', [day('2025-03-02', { id: 1 })], [], { added: [], replaced: [], pushed: 1 }],
    ['a date twice on the server: the later record counts', [day('2025-03-01', { id: 7, bleeding: 'H', updatedAt: T1 })], [day('2025-03-01', { bleeding: 'M', updatedAt: T2 }), day('2025-03-01', { bleeding: 'H', updatedAt: T2 })], { added: [], replaced: [], pushed: 0 }],
  ])('%s', (_name, local, server, expected) => {
    const plan = planMerge(local, server);
    expect({
      added: plan.additions.map((o) => o.date),
      replaced: plan.replacements.map((r) => r.record.date),
      pushed: plan.pushed,
    }).toEqual(expected);
    for (const o of plan.additions) expect(o).not.toHaveProperty('id');
    for (const r of plan.replacements) expect(r.record).not.toHaveProperty('id');
  });

  test('a replacement takes the server record whole; the comparison lists dates in order', () => {
    const local = [{ id: 3, date: '2025-03-04', bleeding: 'H', notes: 'mine', updatedAt: T1 }];
    const server = [{ id: 99, date: '2025-03-04', bleeding: 'L', updatedAt: T2 }, { date: '2025-03-01' }];
    const plan = planMerge(local, server);
    expect(plan.replacements).toEqual([{ local: local[0], record: { date: '2025-03-04', bleeding: 'L', updatedAt: T2 } }]);
    expect(diffObservations([{ date: '2025-03-09' }, ...local, { date: '2025-03-02' }], server)).toEqual({
      onlyLocal: ['2025-03-02', '2025-03-09'], onlyServer: ['2025-03-01'], changed: ['2025-03-04'],
    });
  });
});

// ---------------------------------------------------------------------------
// Random histories on two devices merged through one server copy.

/** A device as the database holds it: observations and cycle rows with ids, derived fields written by the evaluation. */
interface Device {
  observations: StoredObservation[];
  cycles: StoredCycle[];
  nextId: number;
  clockOffset: number;
}

/** Applies what an evaluation writes, as the cycle engine stores it. */
function evaluate(device: Device): void {
  const result = evaluateInMemory(device.observations, device.cycles);
  if (!result) return;
  const { cycleIds, peakDays, stamps } = result.derivation;
  device.cycles = result.cycles.map((c) => {
    if (!peakDays.has(c.id)) return c;
    const { peakDay: _old, ...rest } = c;
    const peakDay = peakDays.get(c.id);
    return peakDay === undefined ? rest : { ...rest, peakDay };
  });
  device.observations = device.observations.map((o) => {
    let next = o;
    if (cycleIds.has(o.id)) {
      const { cycleId: _old, ...rest } = o;
      const cycleId = cycleIds.get(o.id);
      next = cycleId === undefined ? rest : { ...rest, cycleId };
    }
    return stamps.has(o.id) ? { ...next, stamp: stamps.get(o.id)! } : next;
  });
}

/** The merge rule stated plainly, day by day, without the module's helpers. */
function referenceMerge(local: readonly Observation[], server: readonly Observation[]): { result: Map<string, Observation>; pushed: number } {
  const same = (a: Observation, b: Observation): boolean => {
    const value = (o: Observation, k: keyof Observation) => (o[k] === undefined ? null : o[k]);
    const flag = (o: Observation, k: keyof Observation) => o[k] === true;
    const chars = (o: Observation) => (Array.isArray(o.mucusCharacteristics) ? [...o.mucusCharacteristics].sort().join('|') : '');
    const notes = (o: Observation) => (typeof o.notes === 'string' ? o.notes.trim() : '');
    return (['bleeding', 'mucusStretch', 'frequency', 'stampOverride'] as const).every((k) => value(a, k) === value(b, k))
      && (['brown', 'isPeakDay', 'isCycleStart', 'intercourse'] as const).every((k) => flag(a, k) === flag(b, k))
      && chars(a) === chars(b) && notes(a) === notes(b);
  };
  const time = (o: Observation) => o.updatedAt ?? '';
  const result = new Map<string, Observation>();
  let pushed = 0;
  const serverByDate = new Map(server.map((o) => [o.date, o]));
  for (const l of local) {
    const s = serverByDate.get(l.date);
    if (!s) {
      result.set(l.date, l);
      pushed++;
    } else if (same(l, s)) result.set(l.date, l);
    else if (time(l) < time(s)) result.set(l.date, s);
    else {
      result.set(l.date, l);
      pushed++;
    }
  }
  for (const s of server) if (!result.has(s.date)) result.set(s.date, s);
  return { result, pushed };
}

const content = (o: Observation): Observation => {
  const { id: _i, cycleId: _c, stamp: _s, ...rest } = o;
  return rest;
};

describe('random histories on two devices', () => {
  test('merges match the reference rule, lose no day, and leave cycles and stamps as a fresh evaluation', () => {
    const rnd = prng(20261212);
    const dates = Array.from({ length: 70 }, (_, i) => new Date(Date.UTC(2025, 0, 1 + i)).toISOString().slice(0, 10));
    const HOUR = 3_600_000;
    for (let run = 0; run < 40; run++) {
      let now = Date.UTC(2025, 2, 1);
      const devices: Device[] = [0, 1].map(() => ({ observations: [], cycles: [], nextId: 1, clockOffset: Math.round((rnd() - 0.5) * 6) * HOUR }));
      // Equal clocks on both devices make equal updatedAt values likely.
      if (rnd() < 0.3) devices[1]!.clockOffset = devices[0]!.clockOffset;
      let server: Observation[] | undefined;
      const upload = (d: Device) => {
        server = d.observations.map((o) => ({ ...o }));
      };

      for (let step = 0; step < 80; step++) {
        const d = devices[rnd() < 0.5 ? 0 : 1]!;
        const r = rnd();
        if (rnd() < 0.6) now += Math.floor(rnd() * 3) * 60_000; // often the same minute on both devices
        if (r < 0.5) {
          const date = dates[Math.floor(rnd() * dates.length)]!;
          let fresh: Observation | undefined;
          while (!fresh) fresh = randomHistory(rnd, 1, date)[0];
          if (rnd() < 0.2) fresh.notes = rnd() < 0.5 ? 'note' : '  note ';
          if (rnd() < 0.9) fresh.updatedAt = new Date(now + d.clockOffset).toISOString(); // else: an old record without one
          const existing = d.observations.find((o) => o.date === date);
          if (existing) d.observations = d.observations.map((o) => (o === existing ? { ...fresh!, id: existing.id } : o));
          else d.observations.push({ ...fresh, id: d.nextId++ });
          evaluate(d);
        } else if (r < 0.65 && d.observations.length) {
          d.observations.splice(Math.floor(rnd() * d.observations.length), 1);
          evaluate(d);
        } else if (r < 0.75) {
          upload(d);
        } else if (server) {
          const before = d.observations.map(content);
          const serverBefore = server.map(content);
          const plan = planMerge(d.observations, server);
          const expected = referenceMerge(d.observations, server);
          expect(plan.pushed).toBe(expected.pushed);

          for (const add of plan.additions) d.observations.push({ ...add, id: d.nextId++ });
          for (const { local, record } of plan.replacements) {
            d.observations = d.observations.map((o) => (o.id === local.id ? { ...record, id: local.id } : o));
          }
          if (plan.additions.length || plan.replacements.length) evaluate(d);
          if (plan.pushed > 0) upload(d);

          const after = new Map(d.observations.map((o) => [o.date, o]));
          // No day of either side goes missing, and ids stay unique.
          for (const o of [...before, ...serverBefore]) expect(after.has(o.date), `day ${o.date} kept`).toBe(true);
          expect(new Set(d.observations.map((o) => o.id)).size).toBe(d.observations.length);
          // Exactly the reference's records; the later change wins on every date both sides held differently.
          expect(new Map([...after].map(([date, o]) => [date, content(o)]))).toEqual(new Map([...expected.result].map(([date, o]) => [date, content(o)])));
          for (const l of before) {
            const s = serverBefore.find((o) => o.date === l.date);
            if (s && observationFingerprint(s) !== observationFingerprint(l)) {
              expect(changeTime(after.get(l.date)!)).toBe(changeTime(l) >= changeTime(s) ? changeTime(l) : changeTime(s));
            }
          }
          // Device and server copy now say the same thing.
          expect(diffObservations(d.observations, server)).toEqual({ onlyLocal: [], onlyServer: [], changed: [] });
          // Derived data equals a fresh evaluation of the merged observations
          // (with none at all the engine leaves the cycle rows as they are).
          if (!d.observations.length) continue;
          const ref = reference(d.observations);
          const cycles = [...d.cycles].sort((a, b) => (a.startDate < b.startDate ? -1 : 1));
          expect(cycles.map(({ startDate, endDate, length, peakDay }) => ({ startDate, endDate, length, peakDay })))
            .toEqual(ref.cycles.map(({ startDate, endDate, length, peakDay }) => ({ startDate, endDate, length, peakDay })));
          for (const o of d.observations) expect(o.stamp, `stamp of ${o.date}`).toBe(ref.days.get(o.date)!.stamp);
        }
      }

      // With no edits in between, merging both devices in turn brings them to
      // agree, except on days both changed at the same recorded time: there
      // each device keeps its own record (the rule settles ties for the device).
      if (server) {
        for (const d of [devices[0]!, devices[1]!, devices[0]!]) {
          const plan = planMerge(d.observations, server);
          for (const add of plan.additions) d.observations.push({ ...add, id: d.nextId++ });
          for (const { local, record } of plan.replacements) d.observations = d.observations.map((o) => (o.id === local.id ? { ...record, id: local.id } : o));
          evaluate(d);
          if (plan.pushed > 0) upload(d);
        }
        expect(diffObservations(devices[0]!.observations, server)).toEqual({ onlyLocal: [], onlyServer: [], changed: [] });
        const other = diffObservations(devices[1]!.observations, server);
        expect([other.onlyLocal, other.onlyServer]).toEqual([[], []]);
        for (const date of other.changed) {
          const mine = devices[1]!.observations.find((o) => o.date === date)!;
          expect(changeTime(mine), `tie on ${date}`).toBe(changeTime(server.find((o) => o.date === date)!));
        }
      }
    }
  }, 60_000);
});
