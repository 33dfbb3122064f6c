// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import type { Observation } from '../../core/records';
import { renderCalendarStamp, renderStamp } from './stamp-view';

const obs = (fields: Partial<Observation>): Observation => ({ date: '2025-03-10', ...fields });
const classes = (el: Element): string[] => [...el.classList];
const childClasses = (el: Element): string[] => [...el.children].map((c) => c.className);

describe('renderStamp', () => {
  it.each<[string, Observation | undefined, Parameters<typeof renderStamp>[1], string[], string, string[]]>([
    ['no observation', undefined, {}, ['stamp', 'stamp-green'], ' stamp', ['stamp-circle']],
    ['observation without stamp', obs({}), {}, ['stamp', 'stamp-green'], ' stamp', ['stamp-circle', 'stamp-code']],
    ['non-text stamp', obs({ stamp: 5 as unknown as string }), {}, ['stamp', 'stamp-green'], ' stamp', ['stamp-circle', 'stamp-code']],
    ['red', obs({ stamp: 'red', bleeding: 'H' }), {}, ['stamp', 'stamp-red'], ' stamp', ['stamp-circle', 'stamp-code']],
    [
      'Peak Day with intercourse',
      obs({ stamp: 'whiteBabyP', intercourse: true, mucusStretch: '10' }),
      {},
      ['stamp', 'stamp-whiteBabyP', 'has-intercourse'],
      'P stamp, fertile, intercourse recorded',
      ['stamp-circle', 'stamp-code'],
    ],
    [
      'greenBaby large without code',
      obs({ stamp: 'greenBaby' }),
      { large: true, showCode: false },
      ['stamp', 'stamp-greenBaby', 'stamp-lg'],
      '🐣 stamp, fertile',
      ['stamp-circle'],
    ],
    [
      'count day with date',
      obs({ stamp: 'yellowBaby2' }),
      { showDate: '2025-01-05' },
      ['stamp', 'stamp-yellowBaby2'],
      '2 stamp, fertile',
      ['stamp-day', 'stamp-circle', 'stamp-code'],
    ],
    [
      'intercourse false',
      obs({ stamp: 'white', intercourse: false }),
      {},
      ['stamp', 'stamp-white'],
      ' stamp',
      ['stamp-circle', 'stamp-code'],
    ],
    ['override outside the table', obs({ stamp: 'purple' }), {}, ['stamp', 'stamp-green'], ' stamp', ['stamp-circle', 'stamp-code']],
  ])('%s', (_name, observation, options, rootClasses, label, children) => {
    const el = renderStamp(observation, options);
    expect(el.tagName).toBe('DIV');
    expect(classes(el)).toEqual(rootClasses);
    expect(el.getAttribute('role')).toBe('img');
    expect(el.getAttribute('aria-label')).toBe(label);
    expect(childClasses(el)).toEqual(children);
  });

  it('puts the symbol and the heart in the circle', () => {
    const circle = renderStamp(obs({ stamp: 'whiteBaby3' })).querySelector('.stamp-circle')!;
    expect(circle.firstChild?.nodeType).toBe(3);
    expect(circle.firstChild?.textContent).toBe('3');
    const heart = circle.querySelector('.stamp-intercourse')!;
    expect(heart.tagName).toBe('SPAN');
    expect(heart.textContent).toBe('\u2764\uFE0F');
    expect(circle.lastElementChild).toBe(heart);
  });

  it('builds the heart even without intercourse (the style hides it)', () => {
    const el = renderStamp(obs({ stamp: 'green' }));
    expect(el.querySelector('.stamp-circle .stamp-intercourse')).not.toBeNull();
    expect(el.classList.contains('has-intercourse')).toBe(false);
    expect(el.querySelector('.stamp-circle')!.textContent).toBe('\u2764\uFE0F');
  });

  it('writes the code text and the short date', () => {
    const el = renderStamp(
      obs({ stamp: 'red', bleeding: 'L', brown: true, mucusStretch: '10', mucusCharacteristics: ['K', 'L'], frequency: 'x2' }),
      { showDate: '2025-01-05' },
    );
    expect(el.querySelector('.stamp-code')!.tagName).toBe('SPAN');
    expect(el.querySelector('.stamp-code')!.textContent).toBe('L B 10KL x2');
    expect(el.querySelector('.stamp-day')!.tagName).toBe('SPAN');
    expect(el.querySelector('.stamp-day')!.textContent).toBe('Jan 5');
    expect(renderStamp(obs({})).querySelector('.stamp-code')!.textContent).toBe('\u2014');
  });

  it('treats stored text as text, never markup', () => {
    const el = renderStamp(obs({ stamp: '<img src=x>', bleeding: '<b>x</b>' }));
    expect(el.querySelector('img, b')).toBeNull();
    expect(el.querySelector('.stamp-code')!.textContent).toBe('<b>x</b>');
  });

  it('calls onClick and shows a pointer only when given', () => {
    const onClick = vi.fn();
    const el = renderStamp(obs({ stamp: 'red' }), { onClick });
    expect(el.style.cursor).toBe('pointer');
    el.click();
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(renderStamp(obs({ stamp: 'red' })).style.cursor).toBe('');
  });
});

describe('renderCalendarStamp', () => {
  it.each<[string | undefined, string[], string]>([
    ['greenBaby2', ['calendar-stamp', 'calendar-stamp-green'], '2'],
    ['whiteBabyP', ['calendar-stamp', 'calendar-stamp-white'], 'P'],
    ['yellow', ['calendar-stamp', 'calendar-stamp-yellow'], ''],
    ['yellowBaby', ['calendar-stamp', 'calendar-stamp-yellow'], '🐣'],
    ['red', ['calendar-stamp', 'calendar-stamp-red'], ''],
    ['white', ['calendar-stamp', 'calendar-stamp-white'], ''],
    ['green', ['calendar-stamp', 'calendar-stamp-green'], ''],
    ['purple', ['calendar-stamp', 'calendar-stamp-green'], ''],
    ['whiteish', ['calendar-stamp', 'calendar-stamp-white'], ''],
    ['yellowish', ['calendar-stamp', 'calendar-stamp-yellow'], ''],
    ['', [], ''],
    [undefined, [], ''],
  ])('%j gives %j showing %j', (kind, cls, text) => {
    const el = renderCalendarStamp(kind);
    expect(el.tagName).toBe('DIV');
    expect(classes(el)).toEqual(cls);
    expect(el.textContent).toBe(text);
    expect(el.children).toHaveLength(0);
  });
});
