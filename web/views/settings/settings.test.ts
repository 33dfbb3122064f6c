// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { db } from '../../data/db';
import { copyAddress } from './settings-feedback';
import { renderSettings } from './settings';

beforeEach(async () => {
  await db.transaction('rw', db.observations, db.cycles, db.settings, async () => {
    await Promise.all([db.observations.clear(), db.cycles.clear(), db.settings.clear()]);
  });
  localStorage.clear();
  // No service here: every render's sign-in check finds no network and the device signed out.
  vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')));
  document.documentElement.removeAttribute('data-theme');
  document.body.replaceChildren();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function rendered(): Promise<HTMLElement> {
  const container = document.createElement('main');
  document.body.append(container);
  await renderSettings(container);
  return container;
}

const titles = (container: HTMLElement): string[] =>
  [...container.querySelectorAll('.card > .section-label:first-child')].map((el) => el.textContent ?? '');

const buttonNamed = (container: HTMLElement, text: string): HTMLButtonElement => {
  const button = [...container.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === text);
  if (!button) throw new Error(`no button "${text}"`);
  return button;
};

/** Waits until the container holds a newly rendered column. */
async function nextRender(container: HTMLElement, before: Element | null): Promise<void> {
  await vi.waitFor(() => {
    const column = container.querySelector('.settings');
    if (!column || column === before) throw new Error('not rendered again yet');
  });
}

test('overlapping renders leave one copy of the view', async () => {
  const container = document.createElement('main');
  await Promise.all([renderSettings(container), renderSettings(container), renderSettings(container)]);
  expect(container.querySelectorAll('.settings')).toHaveLength(1);
});

test('the cards in order, signed out with no data: the sign-in form, "Show Sample Data" offered', async () => {
  const container = await rendered();
  expect(titles(container)).toEqual([
    'Account',
    'Data Management',
    'Default View',
    'Theme',
    'Language',
    'Daily Reminder',
    'Infertile pattern',
    'Feedback & Bug Reports',
    'Learn More',
  ]);
  const column = container.querySelector('.settings')!;
  expect([...column.children].slice(-3).map((el) => el.className)).toEqual(['disclaimer', 'settings-credit', 'settings-version']);
  expect(column.lastElementChild!.textContent).toMatch(/^Tessary v\d+\.\d+\.\d+$/);
  expect(container.querySelector('.settings-credit')!.textContent).toBe('Built by the Tessary contributors');
  expect(container.querySelector('.settings-feedback-email')!.textContent).toMatch(/^Or email \S+@\S+ directly\. Copy$/);
  const data = [...container.querySelectorAll('.card')][1]!;
  expect([...data.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
    'Save Chart Image',
    'Print Chart',
    'Export Data (JSON)',
    'Export Chart (CSV)',
    'Import Data (JSON)',
    'Clear All Data',
    'Show Sample Data',
  ]);
  const account = [...container.querySelectorAll('.card')][0]!;
  expect([...account.querySelectorAll('input')].map((i) => i.getAttribute('aria-label'))).toEqual(['Email', 'Password']);
  expect([...container.querySelectorAll('.settings-link')].map((a) => [a.textContent, a.getAttribute('target')])).toEqual([
    ['CrMS System Guide', null],
    ['fertilitycare.org', '_blank'],
    ['Saint Paul VI Institute', '_blank'],
    ['Acknowledgments', '_blank'],
    ['Privacy Policy', null],
    ['Terms of Use', null],
    ['Cookie Policy', null],
  ]);
});

test('the sign-in form: Enter presses Sign In, in create mode Create Account, and a press never leaves the page', async () => {
  const container = await rendered();
  const form = container.querySelector<HTMLFormElement>('form.account-form')!;
  const submitButtons = (): string[] => [...form.querySelectorAll('button[type="submit"]')].map((b) => b.textContent ?? '');
  expect(submitButtons()).toEqual(['Sign In']);
  const submitted = vi.fn((ev: Event) => ev.defaultPrevented);
  window.addEventListener('submit', submitted);
  buttonNamed(container, 'Create Account').click();
  expect(form.querySelector('input[aria-label="First name"]')).not.toBeNull();
  expect(submitButtons()).toEqual(['Create Account']);
  buttonNamed(container, 'Create Account').click();
  expect(form.querySelector('.account-message')!.textContent).toBe('Enter your first name to create an account');
  buttonNamed(container, 'Sign In').click();
  expect(form.querySelector('.account-message')!.textContent).toBe('Email and password are required');
  expect(submitButtons()).toEqual(['Sign In']);
  window.removeEventListener('submit', submitted);
  expect(submitted).toHaveBeenCalled();
  expect(submitted.mock.results.map((r) => r.value)).not.toContain(false);
});

test('"Show Sample Data" is not offered once there are observations', async () => {
  await db.observations.add({ date: '2025-01-01', bleeding: 'H' });
  const container = await rendered();
  expect(() => buttonNamed(container, 'Show Sample Data')).toThrow();
});

describe('settings record', () => {
  const extra = { id: 1, defaultView: 'calendar', theme: 'dark', bipDescription: 'dry', fromElsewhere: { kept: true } };

  test.each([
    ['Default View', 'Chart', { defaultView: 'chart' }],
    ['Theme', 'Light', { theme: 'light' }],
    ['Theme', 'System', { theme: 'system' }],
  ])('%s "%s" changes only its own field and marks the choice', async (cardTitle, choice, change) => {
    await db.settings.put(extra as never);
    const container = await rendered();
    const before = container.querySelector('.settings');
    const group = [...container.querySelectorAll('.card')].find((c) => c.firstElementChild?.textContent === cardTitle)!;
    buttonNamed(group as HTMLElement, choice).click();
    await nextRender(container, before);
    expect(await db.settings.get(1)).toEqual({ ...extra, ...change });
    const again = [...container.querySelectorAll('.card')].find((c) => c.firstElementChild?.textContent === cardTitle)!;
    expect(again.querySelector('.toggle-btn.active')?.textContent).toBe(choice);
  });

  test('the theme applies at once', async () => {
    const container = await rendered();
    let before = container.querySelector('.settings');
    buttonNamed(container, 'Dark').click();
    await nextRender(container, before);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    before = container.querySelector('.settings');
    buttonNamed(container, 'System').click();
    await nextRender(container, before);
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });

  test('the infertile pattern is written on blur, removed when emptied, other fields kept', async () => {
    await db.settings.put(extra as never);
    const container = await rendered();
    const area = container.querySelector<HTMLTextAreaElement>('textarea')!;
    expect(area.value).toBe('dry');
    area.value = 'Dry, nothing to see, "sticky" Пт';
    area.dispatchEvent(new Event('change'));
    await vi.waitFor(async () =>
      expect(await db.settings.get(1)).toEqual({ ...extra, bipDescription: 'Dry, nothing to see, "sticky" Пт' }),
    );
    area.value = '';
    area.dispatchEvent(new Event('change'));
    await vi.waitFor(async () => {
      const { bipDescription: _gone, ...rest } = extra;
      expect(await db.settings.get(1)).toEqual(rest);
    });
  });

  test('the daily reminder: off at 21:00 at first; the switch and the time write only their fields, a cleared time keeps the stored one', async () => {
    await db.settings.put(extra as never);
    const container = await rendered();
    const toggle = container.querySelector<HTMLInputElement>('.settings-reminder-toggle input')!;
    const time = container.querySelector<HTMLInputElement>('.settings-reminder-time')!;
    expect([toggle.checked, time.value]).toEqual([false, '21:00']);
    toggle.checked = true;
    toggle.dispatchEvent(new Event('change'));
    await vi.waitFor(async () => expect(await db.settings.get(1)).toEqual({ ...extra, dailyReminder: true }));
    time.value = '07:45';
    time.dispatchEvent(new Event('change'));
    await vi.waitFor(async () => expect(await db.settings.get(1)).toEqual({ ...extra, dailyReminder: true, reminderTime: '07:45' }));
    time.value = '';
    time.dispatchEvent(new Event('change'));
    expect(time.value).toBe('07:45');
    toggle.checked = false;
    toggle.dispatchEvent(new Event('change'));
    await vi.waitFor(async () => expect(await db.settings.get(1)).toEqual({ ...extra, reminderTime: '07:45' }));
    const again = await rendered();
    expect(again.querySelector<HTMLInputElement>('.settings-reminder-time')!.value).toBe('07:45');
    expect(again.querySelector<HTMLInputElement>('.settings-reminder-toggle input')!.checked).toBe(false);
  });

  test.each([
    ['missing', undefined],
    ['with odd values', { id: 1, defaultView: 42, theme: 'purple', bipDescription: ['x'] }],
  ])('a record %s still renders with the defaults and a write adds only its field', async (_name, stored) => {
    if (stored) await db.settings.put(stored as never);
    const container = await rendered();
    expect(container.querySelector('.card .toggle-btn.active')?.textContent).toBe('Chart');
    expect(container.querySelector('textarea')!.value).toBe('');
    const before = container.querySelector('.settings');
    buttonNamed(container, 'Calendar').click();
    await nextRender(container, before);
    expect(await db.settings.get(1)).toEqual({ ...(stored ?? { id: 1 }), defaultView: 'calendar' });
  });

  test('a database that cannot be read still shows the view', async () => {
    vi.spyOn(db.settings, 'get').mockRejectedValue(new Error('broken'));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const container = await rendered();
    expect(titles(container)).toContain('Theme');
  });
});

test('the sample chart switch stores and removes "forceSampleChart" without rendering again', async () => {
  const container = await rendered();
  const column = container.querySelector('.settings');
  const box = container.querySelector<HTMLInputElement>('.switch input')!;
  box.checked = true;
  box.dispatchEvent(new Event('change'));
  expect(localStorage.getItem('forceSampleChart')).toBe('true');
  box.checked = false;
  box.dispatchEvent(new Event('change'));
  expect(localStorage.getItem('forceSampleChart')).toBeNull();
  expect(container.querySelector('.settings')).toBe(column);
});

test('Clear All Data asks first, then empties observations and cycles and keeps the settings', async () => {
  await db.settings.put({ id: 1, defaultView: 'calendar' });
  await db.observations.add({ date: '2025-01-01', bleeding: 'H' });
  await db.cycles.add({ startDate: '2025-01-01' });
  const confirm = vi.fn().mockReturnValueOnce(false).mockReturnValueOnce(true);
  const alert = vi.fn();
  Object.assign(window, { confirm, alert });
  const container = await rendered();

  buttonNamed(container, 'Clear All Data').click();
  await vi.waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
  expect(await db.observations.count()).toBe(1);

  const before = container.querySelector('.settings');
  buttonNamed(container, 'Clear All Data').click();
  await nextRender(container, before);
  expect(confirm).toHaveBeenLastCalledWith('Are you sure? This will permanently delete all your observations and cycles.');
  expect(alert).toHaveBeenCalledWith('All data cleared.');
  expect([await db.observations.count(), await db.cycles.count()]).toEqual([0, 0]);
  expect(await db.settings.get(1)).toEqual({ id: 1, defaultView: 'calendar' });
});

describe('copying the e-mail address', () => {
  test('a refusing clipboard shows the address in an error toast', async () => {
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) },
    });
    const button = document.createElement('button');
    button.textContent = 'Copy';
    await copyAddress(button, 'maker@example.org');
    const toast = document.querySelector('.toast');
    expect([toast?.textContent, toast?.className]).toEqual(['Copy failed — the address is maker@example.org', 'toast toast-error']);
    expect(button.textContent).toBe('Copy');
  });

  test('a working clipboard: "Copied" for 1500 ms and a success toast', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    const button = document.createElement('button');
    button.textContent = 'Copy';
    await copyAddress(button, 'maker@example.org');
    expect(writeText).toHaveBeenCalledWith('maker@example.org');
    expect(button.textContent).toBe('Copied');
    expect(document.querySelector('.toast')?.textContent).toBe('Email address copied');
    vi.advanceTimersByTime(1500);
    expect(button.textContent).toBe('Copy');
  });
});
