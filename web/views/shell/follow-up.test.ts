// @vitest-environment happy-dom
import { afterEach, describe, expect, test } from 'vitest';
import { setMessages } from '../../core/i18n';
import english from '../../core/messages/en';
import spanish from '../../core/messages/es';
import { cycles, observations } from './follow-up.fixture';
import { renderFollowUpCard, spreadText } from './follow-up';

const cellTexts = (table: Element | null | undefined): string[][] =>
  [...(table?.querySelectorAll('tr') ?? [])].map((tr) => [...tr.children].map((c) => c.textContent ?? ''));

afterEach(() => {
  document.body.replaceChildren();
  setMessages('en', english);
});

describe('the follow-up card', () => {
  test('per cycle, newest first: the running cycle open, "—" where nothing can be counted', () => {
    const card = renderFollowUpCard(cycles, observations, 'h2')!;
    expect(card.querySelector('h2')?.textContent).toBe('Follow-up figures');
    expect(cellTexts(card.querySelector('.follow-up-cycles'))).toEqual([
      ['Cycle', 'Start', 'Length (days)', 'Peak Day (cycle day)', 'Post-peak phase (days)', 'Days of mucus'],
      ['4', 'Mar 31, 2025', 'open', '14', '—', '1'],
      ['3', 'Mar 1, 2025', '30', '16', '14', '1'],
      ['2', 'Jan 29, 2025', '31', '—', '—', '0'],
      ['1', 'Jan 1, 2025', '28', '15', '13', '2'],
    ]);
  });

  test('mean and range over the finished cycles, "—" for a column fewer than two of them hold', () => {
    const card = renderFollowUpCard(cycles, observations, 'h2')!;
    expect(cellTexts(card.querySelector('.follow-up-summary'))).toEqual([
      ['Cycles', 'Length (days)', 'Peak Day (cycle day)', 'Post-peak phase (days)', 'Days of mucus'],
      ['Last 6 (3 finished)', '29.7 (28–31)', '15.5 (15–16)', '13.5 (13–14)', '1.0 (0–2)'],
      ['Last 12 (3 finished)', '29.7 (28–31)', '15.5 (15–16)', '13.5 (13–14)', '1.0 (0–2)'],
    ]);
    const single = renderFollowUpCard(cycles.slice(0, 1), observations, 'h2')!;
    expect(cellTexts(single.querySelector('.follow-up-summary'))[1]).toEqual(['Last 6 (1 finished)', '—', '—', '—', '—']);
  });

  test.each([
    [undefined, '—'],
    [{ count: 3, mean: 86 / 3, min: 28, max: 29 }, '28.7 (28–29)'],
    [{ count: 2, mean: 12, min: 11, max: 13 }, '12.0 (11–13)'],
  ])('spread %j reads %s', (spread, text) => {
    expect(spreadText(spread)).toBe(text);
  });

  test('tables carry captions, scoped headers and a keyboard-reachable scroll box; the mucus rule is explained', () => {
    const card = renderFollowUpCard(cycles, observations, 'h2')!;
    const tables = [...card.querySelectorAll('table')];
    expect(tables).toHaveLength(2);
    for (const table of tables) {
      expect(table.querySelector('caption')?.textContent).not.toBe('');
      expect([...table.querySelectorAll('th')].every((th) => ['col', 'row'].includes(th.getAttribute('scope') ?? ''))).toBe(true);
      const box = table.parentElement!;
      expect([box.className, box.getAttribute('role'), box.tabIndex]).toEqual(['follow-up-scroll', 'region', 0]);
    }
    const mucusHeader = [...card.querySelectorAll('.follow-up-cycles th')].find((th) => th.textContent === 'Days of mucus');
    expect(mucusHeader?.getAttribute('title')).toMatch(/mucus code \(6, 8, 10, 10DL, 10SL or 10WL\).*\(0, 2, 2W, 4\) do not count/);
    // Also in words below the tables, where a narrow screen does not scroll it away.
    expect(card.querySelector('.follow-up-note')?.textContent).toContain(mucusHeader?.getAttribute('title'));
    expect(card.querySelector('.follow-up-note')?.closest('.follow-up-scroll')).toBeNull();
  });

  test('the plot: one bar per cycle with a post-peak length, oldest first, named for screen readers', () => {
    const plot = renderFollowUpCard(cycles, observations, 'h2')!.querySelector('svg')!;
    expect(plot.getAttribute('role')).toBe('img');
    expect(plot.getAttribute('aria-label')).toBe('Post-peak phase length in days per cycle, oldest first: cycle 1: 13, cycle 3: 14');
    const bars = [...plot.querySelectorAll('rect')].map((r) => Number(r.getAttribute('height')));
    expect(bars).toHaveLength(2);
    expect(bars[0]).toBeLessThan(bars[1]!);
  });

  test('no card without cycles; no plot without a post-peak length', () => {
    expect(renderFollowUpCard([], observations, 'h2')).toBeUndefined();
    const card = renderFollowUpCard([{ id: 9, startDate: '2025-05-01', endDate: '2025-05-29', length: 28 }], [], 'h2');
    expect([card?.querySelectorAll('table').length, card?.querySelector('svg')]).toEqual([2, null]);
  });

  test('in Spanish: decimal commas, the finished count in its plural form, dates with their year', () => {
    setMessages('es', spanish);
    const card = renderFollowUpCard(cycles, observations, 'h2')!;
    expect(cellTexts(card.querySelector('.follow-up-summary'))[1]).toEqual([
      'Últimos 6 (3 terminados)',
      '29,7 (28–31)',
      '15,5 (15–16)',
      '13,5 (13–14)',
      '1,0 (0–2)',
    ]);
    expect(cellTexts(card.querySelector('.follow-up-cycles'))[1]?.slice(0, 3)).toEqual(['4', '31 mar de 2025', 'en curso']);
    const single = renderFollowUpCard(cycles.slice(0, 1), observations, 'h2')!;
    expect(cellTexts(single.querySelector('.follow-up-summary'))[1]?.[0]).toBe('Últimos 6 (1 terminado)');
  });
});
