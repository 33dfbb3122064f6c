// @vitest-environment happy-dom
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { db } from '../../data/db';
import { ObservationService } from '../../data/observations';
import { renderDayView } from './day';
import { renderInsightsView } from '../insights';

beforeEach(async () => {
  await db.observations.clear();
  await db.cycles.clear();
  await db.observations.bulkAdd([
    { date: '2025-01-01', bleeding: 'H', notes: '<img src=x onerror="globalThis.hit=1">' },
    { date: '2025-01-02', mucusStretch: '0' },
  ]);
  await db.cycles.bulkAdd([
    { startDate: '2024-12-04', endDate: '2025-01-01', length: 28, peakDay: '2024-12-18' },
    { startDate: '2025-01-01' },
  ]);
});

test('only the newest of overlapping day-view renders fills the container', async () => {
  const container = document.createElement('main');
  await Promise.all([renderDayView(container, '2025-01-01'), renderDayView(container, '2025-01-02')]);
  expect(container.querySelectorAll('.day-detail')).toHaveLength(1);
  expect(container.querySelector('h2')!.textContent).toBe('Thu, Jan 2');
});

test('a day view overtaken by the insights view adds nothing', async () => {
  const container = document.createElement('main');
  await Promise.all([renderDayView(container, '2025-01-01'), renderInsightsView(container)]);
  expect(container.children).toHaveLength(1);
  expect(container.querySelector('.insights')).not.toBeNull();
  expect(container.querySelectorAll('.insights-stat-value')).toHaveLength(4);
  expect([...container.querySelectorAll('.insights-stat-value')].map((el) => el.textContent)).toEqual(['2', '2', '28 days', 'Dec 18']);
  const chart = container.querySelector('svg')!;
  expect(chart.getAttribute('aria-label')).toBe('Cycle length trend across 1 completed cycles');
  expect(chart.getAttribute('viewBox')).toBe('0 0 320 180');
  expect(chart.querySelector('rect')!.getAttribute('x')).toBe('142');
});

afterEach(() => {
  vi.restoreAllMocks();
});

test('a Delete that finishes after another view took the container draws nothing over it', async () => {
  const container = document.createElement('main');
  await renderDayView(container, '2025-01-01');
  const deleting = vi.spyOn(ObservationService, 'delete');
  window.confirm = () => true;
  (container.querySelector('.day-detail-actions .btn-danger') as HTMLButtonElement).click();
  await renderInsightsView(container);
  await vi.waitFor(() => expect(deleting).toHaveBeenCalled());
  await deleting.mock.results[0]!.value;
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(await db.observations.count()).toBe(1);
  expect(container.querySelector('.day-detail')).toBeNull();
  expect(container.querySelector('.insights')).not.toBeNull();
});

test('observations without cycle rows: counts only, no average, peak day or trend card', async () => {
  await db.cycles.clear();
  const container = document.createElement('main');
  await renderInsightsView(container);
  expect([...container.querySelectorAll('.insights-stat')].map((el) => el.textContent)).toEqual(['Cycles recorded0', 'Observations2']);
  expect(container.querySelectorAll('.card')).toHaveLength(1);
  expect(container.querySelector('svg')).toBeNull();
});

test('notes are text, never markup', async () => {
  const container = document.createElement('main');
  await renderDayView(container, '2025-01-01');
  expect(container.querySelector('img')).toBeNull();
  expect(container.textContent).toContain('<img src=x onerror="globalThis.hit=1">');
});
