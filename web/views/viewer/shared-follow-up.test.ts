// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { Cycle, Observation } from '../../core/records';
import { db } from '../../data/db';
import { renderInsightsView } from '../insights';
import { renderSharedChart } from './shared-chart';

const cycles: Cycle[] = [
  { id: 1, startDate: '2025-01-01', endDate: '2025-01-29', length: 28, peakDay: '2025-01-15' },
  { id: 2, startDate: '2025-01-29', endDate: '2025-03-01', length: 31 },
  { id: 3, startDate: '2025-03-01', endDate: '2025-03-31', length: 30, peakDay: '2025-03-16' },
  { id: 4, startDate: '2025-03-31', peakDay: '2025-04-13' },
];
const observations: Observation[] = [
  { date: '2025-01-01', cycleId: 1, bleeding: 'H' },
  { date: '2025-01-12', cycleId: 1, mucusStretch: '6' },
  { date: '2025-01-15', cycleId: 1, mucusStretch: '10', mucusCharacteristics: ['K'], isPeakDay: true },
  { date: '2025-01-20', cycleId: 1, mucusStretch: '0' },
  { date: '2025-03-10', cycleId: 3, mucusStretch: '8' },
  { date: '2025-04-10', cycleId: 4, mucusStretch: '10DL' },
];

afterEach(() => {
  document.body.replaceChildren();
});

describe('where the card is drawn', () => {
  beforeEach(async () => {
    await db.observations.clear();
    await db.cycles.clear();
    await db.cycles.bulkAdd(cycles.map((c) => ({ ...c })));
    await db.observations.bulkAdd(observations.map((o) => ({ ...o })));
  });

  test('Insights and the shared page show the same figures, after the other cards and before the disclaimer', async () => {
    const insights = document.createElement('main');
    await renderInsightsView(insights);
    const own = insights.querySelector('.follow-up');
    expect(own?.previousElementSibling?.classList.contains('insights-trend')).toBe(true);
    // No h1 or h2: a view change still focuses the view's own heading, not the card's.
    expect(insights.querySelector('h1, h2')).toBeNull();

    const shared = document.createElement('div');
    // The share copy in any order: the page orders cycles by start.
    renderSharedChart(shared, { firstName: 'Ann', cycles: [...cycles].reverse(), observations });
    const theirs = shared.querySelector('.follow-up');
    expect(theirs?.nextElementSibling?.className).toBe('disclaimer');
    // The same card but for its title's level: Insights keeps its own heading first.
    expect([own?.querySelector('h3')?.textContent, theirs?.querySelector('h2')?.textContent]).toEqual([
      'Follow-up figures',
      'Follow-up figures',
    ]);
    expect(theirs?.querySelector('.follow-up-summary')?.outerHTML).toBe(own?.querySelector('.follow-up-summary')?.outerHTML);
    expect(theirs?.querySelector('.follow-up-cycles')?.outerHTML).toBe(own?.querySelector('.follow-up-cycles')?.outerHTML);
    expect(theirs?.querySelector('svg')?.outerHTML).toBe(own?.querySelector('svg.follow-up-plot')?.outerHTML);
    expect(theirs?.querySelector('.follow-up-cycles tbody th')?.textContent).toBe('4');
  });
});
