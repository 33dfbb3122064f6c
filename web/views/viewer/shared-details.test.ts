// @vitest-environment happy-dom
import { afterEach, beforeEach, expect, test } from 'vitest';
import type { Cycle, Observation } from '../../core/records';
import { db } from '../../data/db';
import { renderDayView } from '../day';
import { openObservationDetails } from './shared-chart';

const cycles: Cycle[] = [{ id: 1, startDate: '2025-03-01', peakDay: '2025-03-14' }];
const records: Observation[] = [
  { date: '2025-03-05', cycleId: 1, mucusStretch: '6', stamp: 'whiteBaby' },
  { date: '2025-03-14', cycleId: 1, mucusStretch: '10', mucusCharacteristics: ['K'], isPeakDay: true, stamp: 'whiteBabyP' },
  { date: '2025-03-16', cycleId: 1, mucusStretch: '6', intercourse: true, notes: 'private words', stamp: 'whiteBaby2' },
];
/** The share copy: the same records without notes. */
const shared = records.map(({ notes: _notes, ...rest }) => rest);

beforeEach(async () => {
  await db.observations.clear();
  await db.cycles.clear();
  await db.cycles.bulkAdd(cycles);
  await db.observations.bulkAdd(records.map((o) => ({ ...o })));
});

afterEach(() => {
  document.body.replaceChildren();
});

async function dayView(date: string): Promise<Element> {
  const container = document.createElement('main');
  await renderDayView(container, date);
  return container;
}

async function sharedDetails(date: string): Promise<Element> {
  openObservationDetails(
    shared.find((o) => o.date === date)!,
    { cycles, observations: shared },
  );
  return document.querySelector('.modal-overlay')!;
}

const days: [string, string, string][] = [
  ['2025-03-14', 'White stamp with baby, Peak Day', 'Peak Day: the last day of peak-type mucus (10K), as marked.'],
  ['2025-03-16', 'White stamp with baby, 2nd day after Peak', '2nd day after the Peak Day of Mar 14; mucus (6).'],
];

test.each([
  ...days.map(([date, name, why]) => ['the day view', dayView, date, name, why] as const),
  ...days.map(([date, name, why]) => ['the shared day details', sharedDetails, date, name, why] as const),
])('%s of %s: "%s", and why', async (_view, draw, date, name, why) => {
  const view = await draw(date);
  expect(view.textContent).toContain(name);
  expect(view.textContent).not.toMatch(/whiteBaby/);
  const part = view.querySelector('section.stamp-why')!;
  expect(part.querySelector('h3')!.textContent).toBe('Why this stamp?');
  expect(part.querySelector('p')!.textContent).toBe(why);
});
