import { describe, expect, test } from 'vitest';
import { nonMucusCodes } from '../core/codes';
import { daysBetween } from '../core/dates';
import { evaluateInMemory, type StoredObservation } from '../core/engine';
import { cycleFigures } from '../core/follow-up';
import type { Cycle, Observation } from '../core/records';
import { prng, randomHistory } from '../core/reference-model';
import {
  backupDocument,
  backupFileName,
  chartCsv,
  csvFileName,
  imageFileName,
  pictureZipFileName,
  readBackup,
  valueText,
} from './transfer-format';

describe('file names', () => {
  test.each([
    // 23:30 in New York is the next day in UTC: backup and CSV carry the UTC date.
    ['2025-03-02T23:30:00-05:00', 'creighton-backup-2025-03-03.json', 'creighton-chart-2025-03-03.csv'],
    ['2025-12-31T00:00:00.000Z', 'creighton-backup-2025-12-31.json', 'creighton-chart-2025-12-31.csv'],
  ])('%s', (moment, backup, csv) => {
    expect(backupFileName(new Date(moment))).toBe(backup);
    expect(csvFileName(new Date(moment))).toBe(csv);
  });
  test('the image and the zip of its pages carry the local date they are given', () => {
    expect(imageFileName('2025-03-02')).toBe('creighton-chart-2025-03-02.png');
    expect(pictureZipFileName('2025-03-02')).toBe('creighton-chart-2025-03-02.zip');
  });
});

describe('backup document', () => {
  test('members in order, two-space layout, records with their own fields, no final line break', () => {
    const cycles: Cycle[] = [{ id: 3, startDate: '2025-01-01', endDate: '2025-01-30', length: 29, peakDay: '2025-01-14' }];
    const observations = [
      { id: 7, date: '2025-01-14', cycleId: 3, mucusCharacteristics: ['K', 'L'], isPeakDay: true, notes: 'a "b", ц\nd', legacy: null },
    ] as unknown as Observation[];
    expect(backupDocument(cycles, observations, new Date('2025-03-02T14:05:09.123Z'))).toBe(
      [
        '{',
        '  "version": 1,',
        '  "exportDate": "2025-03-02T14:05:09.123Z",',
        '  "cycles": [',
        '    {',
        '      "id": 3,',
        '      "startDate": "2025-01-01",',
        '      "endDate": "2025-01-30",',
        '      "length": 29,',
        '      "peakDay": "2025-01-14"',
        '    }',
        '  ],',
        '  "observations": [',
        '    {',
        '      "id": 7,',
        '      "date": "2025-01-14",',
        '      "cycleId": 3,',
        '      "mucusCharacteristics": [',
        '        "K",',
        '        "L"',
        '      ],',
        '      "isPeakDay": true,',
        '      "notes": "a \\"b\\", ц\\nd",',
        '      "legacy": null',
        '    }',
        '  ]',
        '}',
      ].join('\n'),
    );
  });

  test('an empty database gives empty lists; a field holding undefined is left out', () => {
    expect(backupDocument([], [{ date: '2025-01-01', notes: undefined }], new Date(0))).toBe(
      '{\n  "version": 1,\n  "exportDate": "1970-01-01T00:00:00.000Z",\n  "cycles": [],\n  "observations": [\n    {\n      "date": "2025-01-01"\n    }\n  ]\n}',
    );
  });
});

describe('chart CSV', () => {
  const cycles: Cycle[] = [
    { id: 11, startDate: '2025-01-01', endDate: '2025-01-30', length: 29, peakDay: '2025-01-14' },
    { id: 12, startDate: '2025-01-30', peakDay: '2025-02-12' },
  ];

  test('observation lines: only Code and Notes quoted, quotes doubled, line breaks kept', () => {
    const observations: Observation[] = [
      { date: '2025-01-01', cycleId: 11, bleeding: 'H', isPeakDay: false, intercourse: false, stamp: 'red' },
      { date: '2025-01-05', cycleId: 11, bleeding: 'VL', brown: true, mucusStretch: '0', frequency: 'x1', stamp: 'red', intercourse: true },
      {
        date: '2025-01-14',
        cycleId: 11,
        mucusStretch: '10',
        mucusCharacteristics: ['K', 'L'],
        frequency: 'AD',
        isPeakDay: true,
        stamp: 'whiteBabyP',
      },
      { date: '2025-01-20', cycleId: 99, notes: 'tired, "sore"\nsecond line — 体温' },
      { date: '2025-02-01', stampOverride: 'yellow', brown: false },
    ];
    const lines = chartCsv(observations, cycles).split('\n');
    expect(lines.slice(0, 7)).toEqual([
      'Date,Cycle #,Code,Stamp,Bleeding,Brown,Mucus Stretch,Mucus Chars,Frequency,Peak Day,Intercourse,Notes',
      '2025-01-01,1,"H",red,H,,,,,,,""',
      '2025-01-05,1,"VL B 0 x1",red,VL,Y,0,,x1,,Y,""',
      '2025-01-14,1,"10KL AD",whiteBabyP,,,10,KL,AD,Y,,""',
      // A cycle id no cycle has: empty number.
      '2025-01-20,,"—",,,,,,,,,"tired, ""sore""',
      'second line — 体温"',
      '2025-02-01,,"—",,,,,,,,,""',
    ]);
  });

  test('summary: closed cycle in full, open cycle "(current)" with its Peak Day #, no final line feed', () => {
    const csv = chartCsv([], cycles);
    expect(csv.endsWith('\n')).toBe(false);
    expect(csv.split('\n').slice(1)).toEqual([
      '',
      'Cycle Summary',
      'Cycle #,Start Date,End Date,Length (days),Peak Day,Peak Day #,Post-Peak Length',
      '1,2025-01-01,2025-01-30,29,2025-01-14,14,15',
      '2,2025-01-30,(current),,2025-02-12,14,',
    ]);
  });

  test('with no cycles the file ends with the summary header', () => {
    expect(chartCsv([], []).split('\n').at(-1)).toBe('Cycle #,Start Date,End Date,Length (days),Peak Day,Peak Day #,Post-Peak Length');
  });

  test('a cycle without a Peak Day leaves Peak Day, Peak Day # and Post-Peak Length empty', () => {
    expect(
      chartCsv([], [{ id: 1, startDate: '2025-03-01', endDate: '2025-03-29', length: 28 }])
        .split('\n')
        .at(-1),
    ).toBe('1,2025-03-01,2025-03-29,28,,,');
  });
});

describe('follow-up figures against the chart CSV', () => {
  /** A random chart as the stores would hold it after an evaluation: cycles in start order. */
  function heldOutChart(rnd: () => number): { cycles: Cycle[]; observations: Observation[] } {
    const history = randomHistory(rnd, 30 + Math.floor(rnd() * 500)).map((o, i) => ({ ...o, id: i + 1 })) as StoredObservation[];
    const { cycles, derivation } = evaluateInMemory(history, [])!;
    const observations = history.map((o) => (derivation.cycleIds.has(o.id) ? { ...o, cycleId: derivation.cycleIds.get(o.id) } : o));
    const rows = cycles
      .map((c) => (derivation.peakDays.has(c.id) ? { ...c, peakDay: derivation.peakDays.get(c.id) } : c))
      .sort((a, b) => (a.startDate < b.startDate ? -1 : 1));
    return { cycles: rows, observations };
  }

  test('every cycle of random charts: the summary columns, and mucus days from the observation lines', () => {
    const rnd = prng(2718);
    let checked = 0;
    for (let run = 0; run < 80; run++) {
      const { cycles, observations } = heldOutChart(rnd);
      const lines = chartCsv(observations, cycles).split('\n');
      const summaryAt = lines.indexOf('Cycle Summary');
      const summary = lines.slice(summaryAt + 2).map((line) => line.split(','));
      const mucusDates = new Map<string, Set<string>>();
      for (const line of lines.slice(1, summaryAt - 1)) {
        const [date = '', number = '', , , , , stretch = ''] = line.split(',');
        if (stretch === '' || nonMucusCodes.has(stretch)) continue;
        mucusDates.set(number, (mucusDates.get(number) ?? new Set()).add(date));
      }
      const figures = cycleFigures(cycles, observations);
      expect(figures).toHaveLength(summary.length);
      figures.forEach((f, i) => {
        const text = (n: number | undefined): string => (n === undefined ? '' : String(n));
        const row = [
          String(f.number),
          f.startDate,
          f.open ? '(current)' : f.endDate,
          text(f.length),
          f.peakDay,
          text(f.peakDayNumber),
          text(f.postPeak),
        ];
        expect(row).toEqual(summary[i]);
        expect(f.mucusDays).toBe(mucusDates.get(String(f.number))?.size ?? 0);
        // Counted from the dates themselves: the days after the Peak Day up to the end.
        if (!f.open) expect(f.length).toBe(daysBetween(f.startDate, f.endDate));
        if (!f.open && f.peakDay) expect(f.postPeak).toBe(daysBetween(f.peakDay, f.endDate) - 1);
        checked++;
      });
    }
    expect(checked).toBeGreaterThan(500);
  }, 60_000);
});

describe('reading a backup: whole-file checks', () => {
  const doc = (observations: unknown, extra: Record<string, unknown> = {}): string =>
    JSON.stringify({ version: 1, observations, ...extra });
  const ok = { date: '2025-01-01' };

  test.each([
    ['not JSON', '{"version": 1,', 'File is not valid JSON'],
    ['empty text', '', 'File is not valid JSON'],
    ['a CSV', 'Date,Cycle #,Code\n2025-01-01,1,"H"', 'File is not valid JSON'],
    ['null', 'null', 'Invalid export file format'],
    ['an array', '[{"version":1,"observations":[]}]', 'Invalid export file format'],
    ['no version', '{"observations": []}', 'Invalid export file format'],
    ['no observations', '{"version": 1, "cycles": []}', 'Invalid export file format'],
    ['observations an object', doc({}), 'Invalid export file: observations must be an array'],
    ['cycles an object', doc([ok], { cycles: {} }), 'Invalid export file: cycles must be an array'],
    ['cycles null', doc([ok], { cycles: null }), 'Invalid export file: cycles must be an array'],
  ])('%s', (_name, text, message) => {
    expect(() => readBackup(text)).toThrow(new Error(message));
  });

  test.each([
    [
      'any version, unknown members and fields',
      { version: 'two', app: 'x', observations: [{ date: '2025-01-01', mood: 'fine', stamp: 42 }] },
    ],
    // Cycles are derived again after the import: their records are not read.
    ['cycle records of any shape', { version: 1, observations: [ok], cycles: [{ startDate: '0000-99-99' }, 5, null] }],
    // Records are checked one by one by the planner, not here.
    ['bad records', { version: 1, observations: [null] }],
  ])('accepts %s', (_name, value) => {
    expect(readBackup(JSON.stringify(value)).observations).toHaveLength(1);
  });

  test('value texts', () => {
    expect([
      valueText('a'),
      valueText(1.5),
      valueText(false),
      valueText(null),
      valueText(undefined),
      valueText([1, null, 'b']),
      valueText({}),
    ]).toEqual(['a', '1.5', 'false', 'null', 'undefined', '1,,b', '[object Object]']);
  });
});
