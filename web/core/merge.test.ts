import { describe, expect, test } from 'vitest';
import { evaluateInMemory, type StoredCycle, type StoredObservation } from './engine';
import { changeTime, deletionsByDate, diffObservations, laterStamp, observationFingerprint, planMerge, type Deletion } from './merge';
import type { Observation } from './records';
import { prng, randomHistory, reference } from './reference-model';

const T1 = '2025-03-01T08:00:00.000Z';
const T2 = '2025-03-01T09:00:00.000Z';

describe('what counts as a difference', () => {
  const base: Observation = {
    date: '2025-03-01',
    mucusStretch: '10',
    mucusCharacteristics: ['K', 'C'],
    frequency: 'x3',
    notes: 'stretchy',
  };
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
    for (const key of Object.keys(change))
      if ((change as Record<string, unknown>)[key] === undefined) delete (other as unknown as Record<string, unknown>)[key];
    expect(observationFingerprint(other) !== observationFingerprint(base)).toBe(different);
  });

  test('damaged fields do not break the fingerprint', () => {
    expect(() =>
      observationFingerprint({ date: 'x', mucusCharacteristics: 'K' as unknown as string[], notes: 5 as unknown as string }),
    ).not.toThrow();
  });
});

describe('the merge plan', () => {
  const day = (date: string, fields: Partial<Observation> = {}): Observation => ({ date, ...fields });
  test.each<[string, Observation[], Observation[], { added: string[]; replaced: string[]; pushed: number }]>([
    [
      'same day changed on both, server newer: replaced',
      [day('2025-03-01', { id: 7, bleeding: 'H', updatedAt: T1 })],
      [day('2025-03-01', { bleeding: 'L', updatedAt: T2 })],
      { added: [], replaced: ['2025-03-01'], pushed: 0 },
    ],
    [
      'same day changed on both, device newer: kept and pushed',
      [day('2025-03-01', { id: 7, bleeding: 'H', updatedAt: T2 })],
      [day('2025-03-01', { bleeding: 'L', updatedAt: T1 })],
      { added: [], replaced: [], pushed: 1 },
    ],
    // Equal stamps: the greater fingerprint wins on every device, whichever side holds it.
    [
      "equal updatedAt, different content, the server's greater: replaced",
      [day('2025-03-01', { id: 7, bleeding: 'H', updatedAt: T1 })],
      [day('2025-03-01', { bleeding: 'L', updatedAt: T1 })],
      { added: [], replaced: ['2025-03-01'], pushed: 0 },
    ],
    [
      "equal updatedAt, different content, the device's greater: pushed",
      [day('2025-03-01', { id: 7, bleeding: 'L', updatedAt: T1 })],
      [day('2025-03-01', { bleeding: 'H', updatedAt: T1 })],
      { added: [], replaced: [], pushed: 1 },
    ],
    [
      'server record without updatedAt never replaces',
      [day('2025-03-01', { id: 7, bleeding: 'H', updatedAt: T1 })],
      [day('2025-03-01', { bleeding: 'L' })],
      { added: [], replaced: [], pushed: 1 },
    ],
    [
      'device record without updatedAt is replaced',
      [day('2025-03-01', { id: 7, bleeding: 'H' })],
      [day('2025-03-01', { bleeding: 'L', updatedAt: T1 })],
      { added: [], replaced: ['2025-03-01'], pushed: 0 },
    ],
    [
      'neither has updatedAt: as equal stamps',
      [day('2025-03-01', { id: 7, bleeding: 'H' })],
      [day('2025-03-01', { bleeding: 'L' })],
      { added: [], replaced: ['2025-03-01'], pushed: 0 },
    ],
    [
      'only stamp, cycleId and updatedAt differ: nothing',
      [day('2025-03-01', { id: 7, stamp: 'red', cycleId: 1, updatedAt: T1, bleeding: 'H' })],
      [day('2025-03-01', { stamp: 'green', cycleId: 5, updatedAt: T2, bleeding: 'H' })],
      { added: [], replaced: [], pushed: 0 },
    ],
    [
      'notes differing only in white space: nothing',
      [day('2025-03-01', { id: 7, notes: 'tired', updatedAt: T1 })],
      [day('2025-03-01', { notes: ' tired  ', updatedAt: T2 })],
      { added: [], replaced: [], pushed: 0 },
    ],
    [
      'a day deleted here comes back from the server',
      [],
      [day('2025-03-01', { bleeding: 'H', updatedAt: T1 })],
      { added: ['2025-03-01'], replaced: [], pushed: 0 },
    ],
    ['a day only here is pushed', [day('2025-03-02', { id: 1 })], [], { added: [], replaced: [], pushed: 1 }],
    [
      'a date twice on the server: the later record counts',
      [day('2025-03-01', { id: 7, bleeding: 'H', updatedAt: T1 })],
      [day('2025-03-01', { bleeding: 'M', updatedAt: T2 }), day('2025-03-01', { bleeding: 'H', updatedAt: T2 })],
      { added: [], replaced: [], pushed: 0 },
    ],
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
      onlyLocal: ['2025-03-02', '2025-03-09'],
      onlyServer: ['2025-03-01'],
      changed: ['2025-03-04'],
    });
  });
});

describe('deletions in the merge', () => {
  const D = '2025-03-01';
  const rec = (updatedAt: string, fields: Partial<Observation> = {}): Observation => ({ date: D, bleeding: 'H', updatedAt, ...fields });
  const gone = (at: string): Deletion[] => [{ date: D, at }];
  const T0 = '2025-03-01T07:00:00.000Z';
  test.each<
    [
      string,
      Observation[],
      Observation[],
      Deletion[],
      Deletion[],
      { added: number; replaced: number; removed: number; pushed: number; kept: string[] },
    ]
  >([
    [
      'deleted elsewhere after the local record: removed here',
      [rec(T1, { id: 1 })],
      [],
      [],
      gone(T2),
      { added: 0, replaced: 0, removed: 1, pushed: 0, kept: [T2] },
    ],
    [
      'edited here after the deletion elsewhere: kept and pushed',
      [rec(T2, { id: 1 })],
      [],
      [],
      gone(T1),
      { added: 0, replaced: 0, removed: 0, pushed: 1, kept: [] },
    ],
    [
      'deletion and edit at the same time: the deletion wins',
      [rec(T1, { id: 1 })],
      [],
      [],
      gone(T1),
      { added: 0, replaced: 0, removed: 1, pushed: 0, kept: [T1] },
    ],
    [
      'the copy still holds a day deleted here later: not added, pushed',
      [],
      [rec(T1)],
      gone(T2),
      [],
      { added: 0, replaced: 0, removed: 0, pushed: 1, kept: [T2] },
    ],
    [
      'the copy holds a later edit of a day deleted here: it comes back',
      [],
      [rec(T2)],
      gone(T1),
      [],
      { added: 1, replaced: 0, removed: 0, pushed: 0, kept: [] },
    ],
    [
      'deleted on both at the same time: nothing to do',
      [],
      [],
      gone(T1),
      gone(T1),
      { added: 0, replaced: 0, removed: 0, pushed: 0, kept: [T1] },
    ],
    ['deleted here, unknown to the copy: pushed', [], [], gone(T1), [], { added: 0, replaced: 0, removed: 0, pushed: 1, kept: [T1] }],
    [
      'a copy without the list still reads: its day is added',
      [],
      [rec(T1)],
      [],
      [],
      { added: 1, replaced: 0, removed: 0, pushed: 0, kept: [] },
    ],
    [
      'the copy has both the day and a later deletion of it: the deletion counts',
      [rec(T0, { id: 1 })],
      [rec(T0)],
      [],
      gone(T1),
      { added: 0, replaced: 0, removed: 1, pushed: 0, kept: [T1] },
    ],
    [
      'a deletion before the horizon still decides but is not kept',
      [rec(T0, { id: 1 })],
      [],
      [],
      gone(T1),
      { added: 0, replaced: 0, removed: 1, pushed: 0, kept: [] },
    ],
  ])('%s', (name, local, server, localDeleted, serverDeleted, expected) => {
    const horizon = name.includes('horizon') ? T2 : '';
    const plan = planMerge(local, server, localDeleted, serverDeleted, horizon);
    expect({
      added: plan.additions.length,
      replaced: plan.replacements.length,
      removed: plan.removals.length,
      pushed: plan.pushed,
      kept: plan.deleted.map((d) => d.at),
    }).toEqual(expected);
  });

  test.each<[string, number, (string | undefined)[], string]>([
    ['the clock ahead of every stamp: now', Date.parse(T2), [T1], T2],
    ['the clock behind the stored record: 1 ms after it', Date.parse(T1), [T2], '2025-03-01T09:00:00.001Z'],
    ['behind a recorded deletion: 1 ms after it', Date.parse(T0), [T1, T2], '2025-03-01T09:00:00.001Z'],
    ['no stored stamp, or one that is no time: now', Date.parse(T1), [undefined, 'garbage'], T1],
  ])('an edit or deletion is stamped after what it supersedes: %s', (_name, now, earlier, expected) => {
    expect(laterStamp(now, ...earlier)).toBe(expected);
  });
});

// ---------------------------------------------------------------------------
// Random histories on two devices merged through one server copy.

/** A device as the database holds it: observations and cycle rows with ids, derived fields written by the evaluation. */
interface Device {
  observations: StoredObservation[];
  deleted: Deletion[];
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

/**
 * The merge rule stated plainly, day by day, without the module's helpers:
 * each side holds a record, a deletion or nothing; the later wins; on equal
 * times a deletion, then the greater content.
 */
function referenceMerge(
  local: readonly Observation[],
  server: readonly Observation[],
  localDeleted: readonly Deletion[],
  serverDeleted: readonly Deletion[],
): { result: Map<string, Observation>; pushed: number } {
  type Side = { time: string; record?: Observation; text?: string } | undefined;
  const text = (o: Observation) => {
    const value = (k: keyof Observation) => (o[k] === undefined ? null : o[k]);
    const flag = (k: keyof Observation) => o[k] === true;
    const chars = Array.isArray(o.mucusCharacteristics) ? [...o.mucusCharacteristics].sort() : [];
    const notes = typeof o.notes === 'string' ? o.notes.trim() : '';
    return JSON.stringify({
      bleeding: value('bleeding'),
      brown: flag('brown'),
      mucusStretch: value('mucusStretch'),
      mucusCharacteristics: chars,
      frequency: value('frequency'),
      isPeakDay: flag('isPeakDay'),
      isCycleStart: flag('isCycleStart'),
      stampOverride: value('stampOverride'),
      intercourse: flag('intercourse'),
      notes,
    });
  };
  const side = (records: readonly Observation[], deleted: readonly Deletion[], date: string): Side => {
    const o = records.find((r) => r.date === date);
    const at = deleted
      .filter((d) => d.date === date)
      .map((d) => d.at)
      .sort()
      .pop();
    const r: Side = o ? { time: o.updatedAt ?? '', record: o, text: text(o) } : undefined;
    const g: Side = at === undefined ? undefined : { time: at };
    if (!r) return g;
    if (!g) return r;
    return g.time >= r.time ? g : r;
  };
  const beats = (a: Side, b: Side): boolean => {
    // does b win over a?
    if (!b) return false;
    if (!a) return true;
    if (a.time !== b.time) return b.time > a.time;
    if (!a.record !== !b.record) return !b.record;
    return !!a.text && !!b.text && b.text > a.text;
  };
  const same = (a: Side, b: Side) => (a?.record ? !!b?.record && a.text === b.text : a ? !!b && !b.record && b.time >= a.time : !b);
  const dates = new Set([...local, ...server, ...localDeleted, ...serverDeleted].map((x) => x.date));
  const result = new Map<string, Observation>();
  let pushed = 0;
  for (const date of dates) {
    const here = side(local, localDeleted, date);
    const there = side(server, serverDeleted, date);
    const winner = beats(here, there) ? there : here;
    if (winner === here && !same(here, there)) pushed++;
    const mine = local.find((o) => o.date === date);
    if (winner?.record) result.set(date, winner === there && mine && same(here, there) ? mine : winner.record);
  }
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
      const devices: Device[] = [0, 1].map(() => ({
        observations: [],
        deleted: [],
        cycles: [],
        nextId: 1,
        clockOffset: Math.round((rnd() - 0.5) * 6) * HOUR,
      }));
      // Equal clocks on both devices make equal updatedAt values likely.
      if (rnd() < 0.3) devices[1]!.clockOffset = devices[0]!.clockOffset;
      let server: Observation[] | undefined;
      let serverDeleted: Deletion[] = [];
      const upload = (d: Device) => {
        server = d.observations.map((o) => ({ ...o }));
        serverDeleted = d.deleted.map((x) => ({ ...x }));
      };
      const apply = (d: Device, plan: ReturnType<typeof planMerge<StoredObservation>>) => {
        const removed = new Set(plan.removals.map((o) => o.id));
        d.observations = d.observations.filter((o) => !removed.has(o.id));
        for (const add of plan.additions) d.observations.push({ ...add, id: d.nextId++ });
        for (const { local, record } of plan.replacements)
          d.observations = d.observations.map((o) => (o.id === local.id ? { ...record, id: local.id } : o));
        d.deleted = plan.deleted;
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
          const existing = d.observations.find((o) => o.date === date);
          const deletedAt = deletionsByDate(d.deleted).get(date);
          // A save is stamped after what it edits, even with the clock behind; rarely an old record without a stamp.
          if (rnd() < 0.9) fresh.updatedAt = laterStamp(now + d.clockOffset, existing?.updatedAt, deletedAt);
          else if (existing || deletedAt) continue;
          d.deleted = d.deleted.filter((x) => x.date !== date);
          if (existing) d.observations = d.observations.map((o) => (o === existing ? { ...fresh!, id: existing.id } : o));
          else d.observations.push({ ...fresh, id: d.nextId++ });
          evaluate(d);
        } else if (r < 0.65 && d.observations.length) {
          const [gone] = d.observations.splice(Math.floor(rnd() * d.observations.length), 1);
          d.deleted = [
            ...d.deleted.filter((x) => x.date !== gone!.date),
            { date: gone!.date, at: laterStamp(now + d.clockOffset, gone!.updatedAt) },
          ];
          evaluate(d);
        } else if (r < 0.75) {
          upload(d);
        } else if (server) {
          const before = d.observations.map(content);
          const serverBefore = server.map(content);
          const plan = planMerge(d.observations, server, d.deleted, serverDeleted);
          const expected = referenceMerge(d.observations, server, d.deleted, serverDeleted);
          expect(plan.pushed).toBe(expected.pushed);
          apply(d, plan);
          if (plan.additions.length || plan.replacements.length || plan.removals.length) evaluate(d);
          if (plan.pushed > 0) upload(d);

          const after = new Map(d.observations.map((o) => [o.date, o]));
          // A day of either side goes missing only for a deletion later than every record of it.
          const deletedAt = deletionsByDate(d.deleted);
          for (const o of [...before, ...serverBefore]) {
            if (!after.has(o.date)) expect(deletedAt.get(o.date)! >= changeTime(o), `day ${o.date} kept`).toBe(true);
          }
          expect(new Set(d.observations.map((o) => o.id)).size).toBe(d.observations.length);
          // Exactly the reference's records.
          expect(new Map([...after].map(([date, o]) => [date, content(o)]))).toEqual(
            new Map([...expected.result].map(([date, o]) => [date, content(o)])),
          );
          // Device and server copy now say the same thing.
          expect(diffObservations(d.observations, server)).toEqual({ onlyLocal: [], onlyServer: [], changed: [] });
          // Derived data equals a fresh evaluation of the merged observations
          // (with none at all the engine leaves the cycle rows as they are).
          if (!d.observations.length) continue;
          const ref = reference(d.observations);
          const cycles = [...d.cycles].sort((a, b) => (a.startDate < b.startDate ? -1 : 1));
          expect(cycles.map(({ startDate, endDate, length, peakDay }) => ({ startDate, endDate, length, peakDay }))).toEqual(
            ref.cycles.map(({ startDate, endDate, length, peakDay }) => ({ startDate, endDate, length, peakDay })),
          );
          for (const o of d.observations) expect(o.stamp, `stamp of ${o.date}`).toBe(ref.days.get(o.date)!.stamp);
        }
      }

      // With no edits in between, merging both devices in turn brings both to
      // the same days as the copy, ties included.
      if (server) {
        for (const d of [devices[0]!, devices[1]!, devices[0]!]) {
          const plan = planMerge(d.observations, server, d.deleted, serverDeleted);
          apply(d, plan);
          evaluate(d);
          if (plan.pushed > 0) upload(d);
        }
        for (const d of devices) expect(diffObservations(d.observations, server)).toEqual({ onlyLocal: [], onlyServer: [], changed: [] });
      }
    }
  }, 60_000);
});
