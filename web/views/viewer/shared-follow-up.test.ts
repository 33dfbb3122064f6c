// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { cycles, observations } from '../shell/follow-up.fixture';
import { db } from '../../data/db';
import { renderInsightsView } from '../insights';
import { renderSharedChart } from './shared-chart';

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
