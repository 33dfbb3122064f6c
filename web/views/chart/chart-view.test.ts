// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { addDays, shortDateLabel, today } from '../../core/dates';
import type { Cycle, Observation } from '../../core/records';
import { db } from '../../data/db';

const sheet = vi.hoisted(() => ({ openObservationSheet: vi.fn() }));
vi.mock('../sheet', () => sheet);
// happy-dom never reports intersections: every row is drawn at once, as where the browser cannot tell.
vi.stubGlobal('IntersectionObserver', undefined);

const { renderChartView } = await import('./chart');

let container: HTMLElement;
beforeEach(async () => {
  localStorage.clear();
  await db.observations.clear();
  await db.cycles.clear();
  sheet.openObservationSheet.mockReset();
  container = document.createElement('main');
  document.body.append(container);
});
afterEach(() => container.remove());

async function seed(cycles: Cycle[], observations: Observation[]): Promise<void> {
  await db.cycles.bulkAdd(cycles);
  await db.observations.bulkAdd(observations);
}

/** The cell of each column of the row labelled `#n`: a run drawn as one cell counts for each of its columns. */
function columnsOf(n: number): HTMLTableCellElement[] {
  const row = [...container.querySelectorAll('.cycle-row')].find((r) => r.querySelector('.cycle-label-num')?.textContent === `#${n}`);
  if (!row) throw new Error(`no row #${n}`);
  return [...row.querySelectorAll('td')].flatMap((td) => Array<HTMLTableCellElement>(td.colSpan).fill(td));
}
/** Cell of column `d` (1-based; day d while no days are folded) in the row labelled `#n`. */
function cell(n: number, d: number): HTMLTableCellElement {
  const td = columnsOf(n)[d - 1];
  if (!td) throw new Error(`no day ${d} in row #${n}`);
  return td;
}
const kindOf = (td: HTMLTableCellElement): string =>
  td.classList.contains('chart-empty')
    ? 'chart-empty'
    : td.querySelector('.stamp-placeholder')
      ? 'placeholder'
      : td.querySelector('.stamp')
        ? 'recorded'
        : 'empty';
const kinds = (n: number, from: number, to: number): string[] => Array.from({ length: to - from + 1 }, (_, i) => kindOf(cell(n, from + i)));
/** Cell of day number `day` in the row labelled `#n`, found through the header. */
function dayCell(n: number, day: number): HTMLTableCellElement {
  const heads = [...container.querySelectorAll('.chart-header th')].slice(1).map((th) => th.textContent);
  const index = heads.indexOf(String(day));
  if (index < 0) throw new Error(`no column for day ${day}`);
  return columnsOf(n)[index] as HTMLTableCellElement;
}
const recordedDates = (n: number): string[] =>
  [...new Set(columnsOf(n))].flatMap((td) => (td.querySelector('.chart-stamp') ? [td.querySelector('.stamp-day')?.textContent ?? ''] : []));
const headerCount = (): number => container.querySelectorAll('.chart-header th').length - 1;
const labels = (): string[] =>
  [...container.querySelectorAll('.cycle-label')].map((l) => [...l.children].map((c) => c.textContent).join(' '));
const button = (text: string): HTMLButtonElement => {
  const b = [...container.querySelectorAll('button')].find((x) => x.textContent === text);
  if (!b) throw new Error(`no button ${text}`);
  return b;
};
const settle = (): Promise<void> => new Promise((r) => setTimeout(r, 20));

describe('sample chart', () => {
  test('a new user sees the two sample cycles, newest first, in 35 columns', async () => {
    await renderChartView(container);
    expect(container.querySelector('.sample-banner strong')?.textContent).toBe('Sample Chart');
    expect(labels()).toEqual(['#2 Jan 30 31d', '#1 Jan 1 29d']);
    expect(headerCount()).toBe(35);
    expect(kinds(1, 29, 35)).toEqual(['recorded', ...Array(6).fill('chart-empty')]);
    expect(kinds(2, 31, 35)).toEqual(['recorded', ...Array(4).fill('chart-empty')]);
    const peaks = [...container.querySelectorAll('td.chart-peak-col')].map((td) => td.querySelector('.stamp-day')?.textContent);
    expect(peaks).toEqual(['Feb 14', 'Jan 14']);
    expect(cell(1, 14).classList.contains('chart-peak-col')).toBe(true);
    expect(cell(2, 16).classList.contains('chart-peak-col')).toBe(true);
    expect([...container.querySelectorAll('.legend-item')].map((i) => i.textContent)).toEqual([
      'Dry / Infertile',
      'Bleeding',
      'Fertile (Mucus)',
      'Yellow Stamp',
      '🐣Fertile day',
      '❤️Intercourse',
    ]);
    expect(cell(1, 14).querySelector('.stamp')?.classList.contains('stamp-whiteBabyP')).toBe(true);
    expect(cell(1, 14).querySelector('.stamp-code')?.textContent).toBe('10KL AD');
  });

  test('"Dismiss Sample" leaves the empty state, also on later redraws', async () => {
    await renderChartView(container);
    button('Dismiss Sample').click();
    expect(localStorage.getItem('sampleDismissed')).toBe('true');
    expect(container.querySelector('.empty-state h2')?.textContent).toBe('No Observations Yet');
    expect(container.querySelector('.empty-state p')?.textContent).toBe('Tap the + button to record your first observation.');
    await renderChartView(container);
    expect(container.querySelector('.chart-table')).toBeNull();
    expect(container.querySelector('.empty-state')).not.toBeNull();
  });

  test('forced sample with data shows "Show my chart", which brings back the user\'s chart', async () => {
    await seed(
      [{ id: 1, startDate: '2024-05-01', endDate: '2024-05-29', length: 28 }],
      [{ date: '2024-05-01', cycleId: 1, bleeding: 'H', stamp: 'red' }],
    );
    localStorage.setItem('forceSampleChart', 'true');
    await renderChartView(container);
    expect(labels()).toEqual(['#2 Jan 30 31d', '#1 Jan 1 29d']);
    button('Show my chart').click();
    await settle();
    expect(localStorage.getItem('forceSampleChart')).toBeNull();
    expect(labels()).toEqual(['#1 May 1 28d']);
    expect(container.querySelector('.sample-banner')).toBeNull();
  });

  test('edits go to the kept sample copy; a deleted day leaves an empty cell', async () => {
    await renderChartView(container);
    (cell(1, 3).querySelector('.stamp') as HTMLElement).click();
    const [date, record, onDone, source] = sheet.openObservationSheet.mock.calls[0] ?? [];
    expect(date).toBe('2025-01-03');
    expect(record).toMatchObject({ date: '2025-01-03', bleeding: 'M', stamp: 'red' });
    expect(source.observations).toHaveLength(60);

    await source.onSave({ ...record, bleeding: undefined, mucusStretch: '10', stamp: 'whiteBaby', cycleId: undefined });
    await source.onDelete('2025-02-01');
    onDone();
    await settle();
    expect(cell(1, 3).querySelector('.stamp')?.classList.contains('stamp-whiteBaby')).toBe(true);
    expect(kindOf(cell(2, 3))).toBe('empty');
    expect(await db.observations.count()).toBe(0);

    // A fresh page would start again from the untouched sample data.
    const { buildSampleChart } = await import('./sample');
    expect(buildSampleChart().observationsByCycle.get(1)?.[2]?.bleeding).toBe('M');
  });
});

describe("the user's chart", () => {
  test('finished and open cycles: stamps, placeholders, shaded and empty cells', async () => {
    const t = today();
    const openStart = addDays(t, -9);
    const oldStart = addDays(openStart, -29);
    await seed(
      [
        { id: 7, startDate: oldStart, endDate: openStart, length: 29 },
        { id: 9, startDate: openStart },
      ],
      [
        { date: oldStart, cycleId: 7, bleeding: 'H', stamp: 'red' },
        { date: addDays(oldStart, 13), cycleId: 7, mucusStretch: '10', isPeakDay: true, stamp: 'whiteBabyP' },
        ...[0, 1, 2].map((i) => ({ date: addDays(openStart, i), cycleId: 9, bleeding: 'M', stamp: 'red' })),
      ],
    );
    await renderChartView(container);
    expect(headerCount()).toBe(35);
    expect(labels()[0]).toMatch(/^#2 \w{3} \d+$/); // open cycle: no length line
    expect(kinds(2, 1, 12)).toEqual([...Array(3).fill('recorded'), ...Array(7).fill('placeholder'), 'empty', 'empty']);
    expect(kinds(2, 35, 35)).toEqual(['empty']);
    expect(kinds(1, 13, 15)).toEqual(['placeholder', 'recorded', 'placeholder']);
    expect(kinds(1, 29, 31)).toEqual(['placeholder', 'chart-empty', 'chart-empty']);
    expect(cell(1, 14).className).toBe('chart-peak-col');

    (cell(2, 2).querySelector('.stamp') as HTMLElement).click();
    (cell(2, 5).querySelector('.stamp') as HTMLElement).click();
    const [[d1, o1, done1, src1], [d2, o2]] = sheet.openObservationSheet.mock.calls as unknown[][];
    expect([d1, (o1 as Observation).date, typeof done1, src1]).toEqual([
      addDays(openStart, 1),
      addDays(openStart, 1),
      'function',
      undefined,
    ]);
    expect([d2, o2]).toEqual([addDays(openStart, 4), undefined]);
  });

  test('a finished cycle of 41 days makes 41 columns in every row', async () => {
    await seed(
      [
        { id: 1, startDate: '2024-01-01', endDate: '2024-02-11', length: 41 },
        { id: 2, startDate: '2024-02-11', endDate: '2024-03-10', length: 28 },
      ],
      [
        { date: '2024-01-01', cycleId: 1, bleeding: 'H', stamp: 'red' },
        { date: '2024-02-11', cycleId: 2, bleeding: 'H', stamp: 'red' },
      ],
    );
    await renderChartView(container);
    expect(headerCount()).toBe(41);
    for (const n of [1, 2]) expect(columnsOf(n)).toHaveLength(41);
  });

  test('stored oddities render as text or fall back instead of breaking the view', async () => {
    await seed(
      [{ id: 1, startDate: '2024-01-01' }],
      [
        {
          date: '2024-01-01',
          cycleId: 1,
          mucusStretch: '<img src=x onerror=alert(1)>',
          frequency: 'zz',
          stamp: 'purple',
          notes: '<script>alert(1)</script>',
        },
        { date: '2024-01-02', cycleId: 1, bleeding: 'H' },
      ],
    );
    await renderChartView(container);
    const odd = cell(1, 1);
    expect(odd.querySelector('img, script')).toBeNull();
    expect(odd.querySelector('.stamp-code')?.textContent).toBe('<img src=x onerror=alert(1)> zz');
    expect(odd.querySelector('.stamp')?.classList.contains('stamp-green')).toBe(true);
    expect(cell(1, 2).querySelector('.stamp')?.classList.contains('stamp-green')).toBe(true);
  });

  test('a long history: every row is in place when the drawing finishes, numbered from the oldest', async () => {
    const cycles: Cycle[] = Array.from({ length: 30 }, (_, i) => ({
      id: i + 1,
      startDate: addDays('2022-01-01', i * 28),
      endDate: addDays('2022-01-01', (i + 1) * 28),
      length: 28,
    }));
    await seed(
      cycles,
      cycles.map((c) => ({ date: c.startDate, cycleId: c.id, bleeding: 'H', stamp: 'red' })),
    );
    await Promise.all([renderChartView(container), renderChartView(container)]);
    const nums = [...container.querySelectorAll('.cycle-label-num')].map((n) => n.textContent);
    expect(nums).toEqual(Array.from({ length: 30 }, (_, i) => `#${30 - i}`));
    expect(kinds(1, 1, 2)).toEqual(['recorded', 'placeholder']);
  });

  test.each<[string, () => Promise<void>]>([
    [
      'open cycle recorded on days 1 and 760, today day 765: day 760 and the days up to today are drawn',
      async () => {
        const start = addDays(today(), -764);
        await seed(
          [{ id: 1, startDate: start }],
          [1, 760].map((d) => ({
            date: addDays(start, d - 1),
            cycleId: 1,
            bleeding: d === 1 ? 'H' : undefined,
            stamp: d === 1 ? 'red' : 'green',
          })),
        );
        await renderChartView(container);
        expect(headerCount()).toBe(765);
        expect(kinds(1, 759, 765)).toEqual(['placeholder', 'recorded', ...Array(5).fill('placeholder')]);
      },
    ],
    [
      'an 800-day finished cycle, then an open one: row #1 shows day 800, shaded from day 801',
      async () => {
        const start = addDays(today(), -1619);
        const next = addDays(start, 800);
        await seed(
          [
            { id: 1, startDate: start, endDate: next, length: 800 },
            { id: 2, startDate: next },
          ],
          [
            { date: start, cycleId: 1, bleeding: 'H', stamp: 'red' },
            { date: addDays(start, 799), cycleId: 1, stamp: 'green' },
            { date: next, cycleId: 2, bleeding: 'H', stamp: 'red' },
            { date: addDays(next, 814), cycleId: 2, stamp: 'green' },
          ],
        );
        await renderChartView(container);
        expect(labels()[1]).toMatch(/^#1 \w{3} \d+ 800d$/);
        expect(kindOf(dayCell(1, 800))).toBe('recorded');
        expect(dayCell(1, 800).querySelector('.stamp-day')?.textContent).toBe(shortDateLabel(addDays(start, 799)));
        const row1 = [...new Set(columnsOf(1))];
        const firstShaded = row1.findIndex((td) => td.classList.contains('chart-empty'));
        expect(row1[firstShaded - 1]).toBe(dayCell(1, 800));
        expect(dayCell(1, 801).classList.contains('chart-empty')).toBe(true);
        expect(kindOf(dayCell(2, 815))).toBe('recorded');
        expect(kindOf(dayCell(2, 820))).toBe('placeholder');
      },
    ],
    [
      'a 2025 cycle with one record mistyped as 2205-01-01: every 2025 record is drawn, the table stays small',
      async () => {
        const days = Array.from({ length: 10 }, (_, i) => addDays('2025-01-01', i));
        await seed(
          [{ id: 1, startDate: '2025-01-01' }],
          [...days, '2205-01-01'].map((date) => ({ date, cycleId: 1, mucusStretch: '0', stamp: 'green' })),
        );
        await renderChartView(container);
        expect(recordedDates(1)).toEqual([...days, '2205-01-01'].map(shortDateLabel));
        expect(headerCount()).toBeLessThan(800);
        expect(container.querySelectorAll('.cycle-row td').length).toBeLessThan(800);
      },
    ],
  ])('long cycles: %s', async (_name, check) => {
    await check();
  });

  test('an overtaken drawing adds nothing', async () => {
    await seed(
      [{ id: 1, startDate: '2024-01-01', endDate: '2024-01-29', length: 28 }],
      [{ date: '2024-01-01', cycleId: 1, bleeding: 'H', stamp: 'red' }],
    );
    await Promise.all([renderChartView(container), renderChartView(container), renderChartView(container)]);
    expect(container.querySelectorAll('.chart-legend')).toHaveLength(1);
    expect(container.querySelectorAll('.chart-toolbar')).toHaveLength(1);
    expect(container.querySelectorAll('.chart-table')).toHaveLength(1);
  });

  test('the yellow legend entry toggles its explanation card', async () => {
    await seed([{ id: 1, startDate: '2024-01-01' }], []);
    await renderChartView(container);
    const yellow = button('Yellow Stamp');
    yellow.click();
    const card = container.querySelector('.chart-legend > .bip-popup.card');
    expect(card?.querySelector('strong')?.textContent).toBe('Infertile pattern (yellow stamp)');
    expect(card?.querySelectorAll('li')).toHaveLength(2);
    yellow.click();
    expect(container.querySelector('.bip-popup')).toBeNull();
    yellow.click();
    (container.querySelector('.bip-popup') as HTMLElement).click();
    expect(container.querySelector('.bip-popup')).toBeNull();
  });
});

describe('zoom', () => {
  const zoomState = () => ({
    zoom: container.querySelector('.chart-container')?.getAttribute('data-zoom') ?? null,
    stored: localStorage.getItem('chartZoom'),
    checked: [...container.querySelectorAll('.chart-zoom-btn')].map((b) => b.getAttribute('aria-checked')),
  });

  test('an unknown stored level draws at normal; choices are stored, normal removes the key', async () => {
    await seed([{ id: 1, startDate: '2024-01-01' }], []);
    localStorage.setItem('chartZoom', 'huge');
    await renderChartView(container);
    expect(zoomState()).toEqual({ zoom: null, stored: 'huge', checked: ['true', 'false', 'false'] });
    expect(container.querySelector('.chart-zoom')?.getAttribute('role')).toBe('radiogroup');

    button('Trend').click();
    await settle();
    expect(zoomState()).toEqual({ zoom: 'trend', stored: 'trend', checked: ['false', 'false', 'true'] });

    button('Normal').click();
    await settle();
    expect(zoomState()).toEqual({ zoom: null, stored: null, checked: ['true', 'false', 'false'] });
  });

  test('the sample chart redraws itself at the chosen level', async () => {
    await renderChartView(container);
    button('Compact').click();
    expect(zoomState()).toMatchObject({ zoom: 'compact', stored: 'compact' });
    expect(container.querySelectorAll('.sample-banner')).toHaveLength(1);
  });
});
