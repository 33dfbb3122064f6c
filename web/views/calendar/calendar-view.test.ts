// @vitest-environment happy-dom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { db } from '../../data/db';

const sheet = vi.hoisted(() => ({ openObservationSheet: vi.fn() }));
vi.mock('../sheet', () => sheet);

const { renderCalendarView, resetCalendarMonth } = await import('./calendar');

let container: HTMLElement;
beforeEach(async () => {
  localStorage.clear();
  await db.observations.clear();
  await db.cycles.clear();
  sheet.openObservationSheet.mockReset();
  resetCalendarMonth();
  container = document.createElement('main');
  document.body.replaceChildren(container);
});

const title = (): string | null | undefined => container.querySelector('.calendar-nav h2')?.textContent;
const blanks = (): number => container.querySelectorAll('.calendar-day.empty').length;
const days = (): HTMLElement[] => [...container.querySelectorAll<HTMLElement>('button.calendar-day')];
const nav = (which: 0 | 1) => container.querySelectorAll<HTMLButtonElement>('.calendar-nav-btn')[which]!;
const settle = (): Promise<void> => new Promise((r) => setTimeout(r, 100));

async function showMonth(steps: number): Promise<void> {
  await renderCalendarView(container);
  // Quick clicks that outrun the redraws still count one month each.
  for (let i = 0; i < Math.abs(steps); i++) nav(steps < 0 ? 0 : 1).click();
  await settle();
}

describe('sample month (no data, sample not dismissed)', () => {
  test('opens on January 2025 with sample dots, cycle-start bars and "Go to Sample Month"', async () => {
    await renderCalendarView(container);
    expect(title()).toBe('January 2025');
    expect([...container.querySelectorAll('.calendar-weekday')].map((w) => w.textContent)).toEqual([
      'Sun',
      'Mon',
      'Tue',
      'Wed',
      'Thu',
      'Fri',
      'Sat',
    ]);
    expect(blanks()).toBe(3); // Jan 1 2025 is a Wednesday
    expect(days()).toHaveLength(31);
    expect(days().every((d) => d.classList.contains('has-obs') && d.querySelector('.calendar-stamp'))).toBe(true);
    expect(
      days()
        .filter((d) => d.classList.contains('cycle-start'))
        .map((d) => d.dataset.date),
    ).toEqual(['2025-01-01', '2025-01-30']);
    expect(days()[13]?.querySelector('.calendar-stamp')?.textContent).toBe('P');
    expect(days()[8]?.querySelector('.calendar-intercourse')?.getAttribute('aria-label')).toBe('intercourse recorded');
    expect(container.querySelector('.btn-block')?.textContent).toBe('Go to Sample Month');

    // A sample day opens the sheet in edit mode on a record of that date, without the sample's keys.
    days()[2]?.click();
    const [date, record, onDone, source] = sheet.openObservationSheet.mock.calls[0] ?? [];
    expect([date, typeof onDone, source]).toEqual(['2025-01-03', 'function', undefined]);
    expect(record).toMatchObject({ date: '2025-01-03', bleeding: 'M' });
    expect(record).not.toHaveProperty('id');
    expect(record).not.toHaveProperty('cycleId');
  });

  test('month grid shapes: blanks from the first weekday, length of the month', async () => {
    // Jan 2025 → Feb 2025 (Sat start: 6 blanks, 28 days); a year back to Feb 2024 (29 days); Jun 2025 starts on a Sunday.
    await showMonth(1);
    expect([title(), blanks(), days().length]).toEqual(['February 2025', 6, 28]);
    await showMonth(-12);
    expect([title(), blanks(), days().length]).toEqual(['February 2024', 4, 29]);
    resetCalendarMonth();
    await showMonth(5);
    expect([title(), blanks(), days().length]).toEqual(['June 2025', 0, 30]);
  });
});

test('with the sample dismissed it opens on the current month, all days plain', async () => {
  localStorage.setItem('sampleDismissed', 'yes');
  await renderCalendarView(container);
  const now = new Date();
  expect(title()).toBe(`${now.toLocaleString('en-US', { month: 'long' })} ${now.getFullYear()}`);
  expect(container.querySelectorAll('.has-obs, .calendar-stamp, .cycle-start')).toHaveLength(0);
  expect(container.querySelectorAll('button.calendar-day.today')).toHaveLength(1);
  expect(container.querySelector('.btn-block')?.textContent).toBe('Go to Today');
});

test('stored data: dots, hearts, odd stamps and an overtaken render', async () => {
  await db.cycles.add({ startDate: '2025-01-30' });
  await db.observations.bulkAdd([
    { date: '2025-01-30', bleeding: 'H', stamp: 'red', intercourse: true },
    { date: '2025-01-31', mucusStretch: '<b>x</b>', stamp: 'mystery' },
    { date: '2025-02-01', notes: 'no stamp yet' },
  ]);
  await renderCalendarView(container); // current month; go to January 2025 from there
  const now = new Date();
  const steps = (2025 - now.getFullYear()) * 12 - now.getMonth();
  await showMonth(steps);
  expect(title()).toBe('January 2025');
  const jan30 = days()[29]!;
  expect(jan30.className).toBe('calendar-day has-obs cycle-start');
  expect(jan30.querySelector('.calendar-stamp-red')).not.toBeNull();
  expect(jan30.querySelector('.calendar-intercourse')).not.toBeNull();
  expect(days()[30]?.querySelector('.calendar-stamp')?.className).toBe('calendar-stamp calendar-stamp-green');
  expect(container.querySelector('b')).toBeNull();

  await Promise.all([renderCalendarView(container), renderCalendarView(container), renderCalendarView(container)]);
  expect(container.querySelectorAll('.calendar-nav')).toHaveLength(1);
  expect(container.querySelectorAll('.calendar-grid')).toHaveLength(1);
  expect(days()).toHaveLength(31);
});

test('a failed read of the month data leaves the navigation row and headings', async () => {
  await renderCalendarView(container);
  expect(days()).toHaveLength(31);
  const { CycleService } = await import('../../data/cycles');
  const failing = vi.spyOn(CycleService, 'getAll').mockRejectedValue(new Error('database closed'));
  try {
    await expect(renderCalendarView(container)).rejects.toThrow('database closed');
    expect(title()).toBe('January 2025');
    expect(container.querySelectorAll('.calendar-weekday')).toHaveLength(7);
    expect(days()).toHaveLength(0);
  } finally {
    failing.mockRestore();
  }
});
