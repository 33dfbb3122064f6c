import { afterEach, describe, expect, it } from 'vitest';
import { mucusLabels } from './codes';
import { chartStampDetails, cycleFacts, evaluateInMemory, resolveCycleId, stampContext, type StoredObservation } from './engine';
import { describeStamp, explainStamp, noExplanation, type StampRule } from './explain';
import type { Observation } from './records';
import { prng, randomHistory } from './reference-model';
import { setMessages } from './i18n';
import english from './messages/en';
import spanish from './messages/es';
import { chooseStamp, isStampKind, STAMP_KINDS, stampDisplayName, type StampContext } from './stamps';

const day = (fields: Partial<Observation>): Observation => ({ date: '2025-03-17', ...fields });
const count = (n: 1 | 2 | 3): StampContext => ({ peakDay: '2025-03-14', postPeakCount: n });
const past: StampContext = { peakDay: '2025-03-10', pastPostPeakWindow: true };
const fertile: StampContext = { inFertileWindow: true };

describe('explainStamp', () => {
  // Every kind, and every branch of the rule, with the sentence she reads.
  it.each<[string, Partial<Observation>, StampContext, string, StampRule, string]>([
    [
      'marked peak, peak-type',
      { isPeakDay: true, mucusStretch: '10', mucusCharacteristics: ['K', 'L'] },
      { peakDay: '2025-03-17' },
      'whiteBabyP',
      'markedPeak',
      'Peak Day: the last day of peak-type mucus (10KL), as marked.',
    ],
    [
      'marked peak over bleeding and override',
      { isPeakDay: true, bleeding: 'M', stampOverride: 'yellow' },
      {},
      'whiteBabyP',
      'markedPeak',
      'Peak Day, as marked; a marked Peak Day comes before bleeding M; a marked Peak Day comes before the yellow override.',
    ],
    [
      'marked peak over a yellowBaby override',
      { isPeakDay: true, stampOverride: 'yellowBaby' },
      {},
      'whiteBabyP',
      'markedPeak',
      'Peak Day, as marked; a marked Peak Day comes before the yellow with baby override.',
    ],
    ['marked peak, mucus not peak-type', { isPeakDay: true, mucusStretch: '6' }, {}, 'whiteBabyP', 'markedPeak', 'Peak Day, as marked.'],
    ['count 1, dry', { mucusStretch: '0' }, count(1), 'greenBaby1', 'countDay', '1st day after the Peak Day of Mar 14; no mucus (0).'],
    [
      'count 2, bleeding L',
      { bleeding: 'L' },
      count(2),
      'greenBaby2',
      'countDay',
      '2nd day after the Peak Day of Mar 14; no bleeding and no mucus; bleeding L does not change a count day.',
    ],
    [
      'count 3, brown only',
      { brown: true },
      count(3),
      'greenBaby3',
      'countDay',
      '3rd day after the Peak Day of Mar 14; no bleeding and no mucus.',
    ],
    [
      'count 1, mucus',
      { mucusStretch: '8', mucusCharacteristics: ['C'] },
      count(1),
      'whiteBaby1',
      'countDay',
      '1st day after the Peak Day of Mar 14; mucus (8C).',
    ],
    [
      'count 2, mucus',
      { mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'x2' },
      count(2),
      'whiteBaby2',
      'countDay',
      '2nd day after the Peak Day of Mar 14; mucus (10KL).',
    ],
    ['count 3, mucus', { mucusStretch: '6' }, count(3), 'whiteBaby3', 'countDay', '3rd day after the Peak Day of Mar 14; mucus (6).'],
    [
      'count 1, yellow',
      { stampOverride: 'yellow', mucusStretch: '10' },
      count(1),
      'yellowBaby1',
      'countDay',
      '1st day after the Peak Day of Mar 14; marked as infertile pattern (yellow).',
    ],
    [
      'count 2, yellowBaby',
      { stampOverride: 'yellowBaby' },
      count(2),
      'yellowBaby2',
      'countDay',
      '2nd day after the Peak Day of Mar 14; marked as infertile pattern, possibly fertile (yellow with baby).',
    ],
    [
      'count 3, yellow',
      { stampOverride: 'yellow' },
      count(3),
      'yellowBaby3',
      'countDay',
      '3rd day after the Peak Day of Mar 14; marked as infertile pattern (yellow).',
    ],
    [
      'count day without peak date',
      { mucusStretch: '0' },
      { postPeakCount: 2 },
      'greenBaby2',
      'countDay',
      '2nd day after the Peak Day; no mucus (0).',
    ],
    [
      'yellow over bleeding',
      { stampOverride: 'yellow', bleeding: 'VL' },
      {},
      'yellow',
      'override',
      'Marked as infertile pattern (yellow).',
    ],
    [
      'yellowBaby',
      { stampOverride: 'yellowBaby' },
      past,
      'yellowBaby',
      'override',
      'Marked as infertile pattern, possibly fertile (yellow with baby).',
    ],
    ['bleeding H', { bleeding: 'H' }, fertile, 'red', 'bleeding', 'Bleeding H.'],
    ['brown', { brown: true, mucusStretch: '0' }, fertile, 'red', 'bleeding', 'Brown discharge (B).'],
    ['mucus past the window', { mucusStretch: '8' }, past, 'white', 'mucus', 'Mucus (8); more than 3 days after the Peak Day of Mar 10.'],
    ['mucus in the window', { mucusStretch: '10DL' }, fertile, 'whiteBaby', 'mucus', 'Mucus (10DL); not past the 3 days after a Peak Day.'],
    [
      'mucus on the unmarked Peak Day',
      { mucusStretch: '10', mucusCharacteristics: ['K'] },
      { peakDay: '2025-03-17' },
      'whiteBaby',
      'mucus',
      'Mucus (10K); the Peak Day found from the chart (Mar 17); only a day marked as Peak Day shows P.',
    ],
    [
      'dry in the fertile window',
      { mucusStretch: '2W', mucusCharacteristics: ['K'] },
      fertile,
      'greenBaby',
      'fertileWindow',
      'No mucus (2WK); in the fertile window: a mucus day came earlier in this cycle.',
    ],
    ['dry before the window', { mucusStretch: '0' }, {}, 'green', 'otherDay', 'No mucus (0); outside the fertile window.'],
    ['nothing past the window', {}, past, 'green', 'otherDay', 'No bleeding and no mucus; more than 3 days after the Peak Day of Mar 10.'],
    ['unknown bleeding code', { bleeding: 'X' }, fertile, 'green', 'otherDay', 'No bleeding and no mucus; outside the fertile window.'],
  ])('%s', (_name, fields, context, kind, rule, text) => {
    const o = day(fields);
    const e = explainStamp(o, context);
    expect([e.kind, e.rule, e.text]).toEqual([kind, rule, text]);
    expect(chooseStamp(o, context)).toBe(kind);
    // The stored stamp agrees, so the explanation stands.
    expect(explainStamp({ ...o, stamp: kind }, context).kind).toBe(kind);
  });

  it('covers every kind in the table above', () => {
    const contexts = [{}, fertile, past, count(1), count(2), count(3), { peakDay: '2025-03-17' }];
    const fields: Partial<Observation>[] = [
      { isPeakDay: true },
      { stampOverride: 'yellow' },
      { stampOverride: 'yellowBaby' },
      { bleeding: 'H' },
      { mucusStretch: '8' },
      { mucusStretch: '0' },
    ];
    const seen = new Set(contexts.flatMap((c) => fields.map((f) => explainStamp(day(f), c).kind)));
    expect([...seen].sort()).toEqual([...STAMP_KINDS].sort());
  });

  it('names the first mucus day when it is known', () => {
    const e = explainStamp(day({ mucusStretch: '0' }), fertile, { firstMucusDay: '2025-03-09' });
    expect(e.reasons).toContainEqual({ fact: 'fertileWindow', since: '2025-03-09' });
    expect(e.text).toBe('No mucus (0); in the fertile window since the first mucus day, Mar 9.');
  });

  it('never carries notes', () => {
    const e = explainStamp(day({ mucusStretch: '10', notes: 'secret words', isPeakDay: true }), {});
    expect(JSON.stringify(e)).not.toContain('secret');
  });

  it.each<[string, unknown, unknown]>([
    ['an override outside the kinds', day({ stampOverride: 'purple' }), {}],
    ['an override that is not text', day({ stampOverride: 7 as unknown as string, mucusStretch: '0' }), fertile],
    ['a missing context', day({ bleeding: 'H' }), undefined],
    ['a context that is not an object', day({ bleeding: 'H' }), 'fertile'],
    ['a stored stamp the rule would not give', day({ bleeding: 'H', stamp: 'green' }), {}],
    ['an unknown stored stamp', day({ stamp: 'purple' }), {}],
    ['no observation', undefined, {}],
    ['a record that is not an object', 'H', {}],
  ])('%s gives no explanation', (_name, o, context) => {
    const e = explainStamp(o as Observation, context as StampContext);
    expect(e).toEqual({ rule: 'none', reasons: [], text: noExplanation() });
  });

  it('agrees with chooseStamp over random histories and the engine', () => {
    const rnd = prng(13);
    for (let run = 0; run < 60; run++) {
      const history = randomHistory(rnd, 30 + Math.floor(rnd() * 250)).map((o, i) => ({ ...o, id: i + 1 })) as StoredObservation[];
      const { cycles, derivation } = evaluateInMemory(history, [])!;
      const stored = history.map((o) => ({
        ...o,
        cycleId: derivation.cycleIds.get(o.id) ?? o.cycleId,
        stamp: derivation.stamps.get(o.id) ?? o.stamp,
      }));
      const rows = cycles.map((c) => (derivation.peakDays.has(c.id) ? { ...c, peakDay: derivation.peakDays.get(c.id) } : c));
      const factsById = new Map(
        rows.map((c) => [
          c.id,
          cycleFacts(
            c,
            stored.filter((x) => x.cycleId === c.id),
          ),
        ]),
      );
      for (const o of stored) {
        const facts = factsById.get(resolveCycleId(o.date, o.cycleId, rows)!)!;
        const context = stampContext(o.date, facts);
        const e = explainStamp(o, context, { firstMucusDay: facts.firstMucus });
        const chosen = chooseStamp(o, context);
        // The shared page finds the same details from the records alone.
        const shared = chartStampDetails(o, rows, stored);
        const details = { context, facts: facts.firstMucus ? { firstMucusDay: facts.firstMucus } : {} };
        const ok =
          o.stamp === chosen &&
          (isStampKind(chosen) ? e.kind === chosen && e.reasons.length > 0 : e.text === noExplanation()) &&
          JSON.stringify(shared) === JSON.stringify(details);
        if (!ok) expect({ o, e, shared }).toEqual({ o: { ...o, stamp: chosen }, e: { ...e, kind: chosen }, shared: details });
      }
    }
  }, 60_000);
});

describe('chartStampDetails', () => {
  const cycles = [{ id: 1, startDate: '2025-03-01', endDate: '2025-03-29', peakDay: '2025-03-14' }];
  const records: Observation[] = [
    { date: '2025-03-05', cycleId: 1, mucusStretch: '6' },
    { date: '2025-03-14', cycleId: 1, mucusStretch: '10', isPeakDay: true },
  ];

  it.each<[string, Observation, StampContext, object]>([
    ['a count day in its cycle', { date: '2025-03-16', cycleId: 1 }, count(2), { firstMucusDay: '2025-03-05' }],
    [
      'a day placed by its date alone',
      { date: '2025-03-20' },
      { peakDay: '2025-03-14', pastPostPeakWindow: true },
      { firstMucusDay: '2025-03-05' },
    ],
    ['a day after the last cycle ended', { date: '2025-03-29' }, {}, {}],
    ['a date outside the calendar', { date: '2025-02-30', cycleId: 1 }, {}, {}],
    ['a cycle key with no row', { date: '2025-03-16', cycleId: 9 }, {}, {}],
  ])('%s', (_name, o, context, facts) => {
    expect(chartStampDetails(o, cycles, records)).toEqual({ context, facts });
  });
});

describe('describeStamp', () => {
  it.each<[string, Partial<Observation> | undefined, string]>([
    [
      'count day with codes',
      { stamp: 'whiteBaby2', mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'x2' },
      'Mon Mar 17: white with baby, 2nd day after Peak, 10KL x2',
    ],
    [
      'Peak Day with intercourse',
      { stamp: 'whiteBabyP', mucusStretch: '10', intercourse: true },
      'Mon Mar 17: white with baby, Peak Day (P), 10, intercourse recorded',
    ],
    ['red', { stamp: 'red', bleeding: 'H' }, 'Mon Mar 17: red, H'],
    ['no stored stamp reads green', {}, 'Mon Mar 17: green'],
    ['unknown stamp keeps the date', { stamp: 'purple' }, 'Mon Mar 17: no explanation available'],
    ['bad date', { date: 'yesterday', stamp: 'red' }, 'Unknown date: red'],
    ['notes are left out', { stamp: 'green', notes: 'private' }, 'Mon Mar 17: green'],
  ])('%s', (_name, fields, text) => {
    expect(describeStamp(day(fields ?? {}))).toBe(text);
  });

  it('describes a day without observation by its date', () => {
    expect(describeStamp(undefined, '2025-03-17')).toBe('Mon Mar 17: nothing recorded');
  });
});

describe('in Spanish', () => {
  afterEach(() => setMessages('en', english));

  it.each<[string, () => string | undefined, string]>([
    [
      'a count day explained',
      () => explainStamp(day({ bleeding: 'L' }), count(2)).text,
      'Segundo día después del Día Pico del 14 mar; sin sangrado y sin moco; el sangrado L no cambia un día del conteo.',
    ],
    [
      'a marked Peak Day over an override',
      () => explainStamp(day({ isPeakDay: true, stampOverride: 'yellowBaby' }), {}).text,
      'Día Pico, según lo marcado; un Día Pico marcado tiene prioridad sobre la elección manual de sello amarillo con bebé.',
    ],
    [
      'a day described',
      () => describeStamp(day({ stamp: 'whiteBabyP', mucusStretch: '10', intercourse: true })),
      'lun 17 mar: sello blanco con bebé, Día Pico (P), 10, relación sexual registrada',
    ],
    ['no explanation', () => explainStamp(undefined, {}).text, 'No hay explicación disponible'],
    ['a stamp name', () => stampDisplayName('greenBaby3'), 'Sello verde con bebé, tercer día después del Pico'],
    ['a code label', () => mucusLabels['10WL'], 'Mojado / lubricante'],
  ])('%s', (_name, text, expected) => {
    setMessages('es', spanish);
    expect(text()).toBe(expected);
  });
});
