import { describe, expect, test } from 'vitest';
import { budgetScale, pageRanges, pageScale, rowsPerPage } from './chart-picture-pages';

describe('pageRanges', () => {
  test.each([
    { case: 'no rows', reaches: [], perPage: 3, pages: [] },
    { case: 'fewer rows than a page', reaches: [28, 30], perPage: 3, pages: [[0, 2]] },
    { case: 'exactly one page', reaches: [28, 30, 29], perPage: 3, pages: [[0, 3]] },
    {
      case: 'one more than a page',
      reaches: [28, 30, 29, 27],
      perPage: 3,
      pages: [
        [0, 3],
        [3, 4],
      ],
    },
    {
      case: 'one row per page',
      reaches: [28, 30],
      perPage: 1,
      pages: [
        [0, 1],
        [1, 2],
      ],
    },
    {
      case: 'a wide row first',
      reaches: [600, 28, 30, 29],
      perPage: 3,
      pages: [
        [0, 1],
        [1, 4],
      ],
    },
    {
      case: 'a wide row amid a page',
      reaches: [28, 200, 30, 29, 27],
      perPage: 3,
      pages: [
        [0, 1],
        [1, 2],
        [2, 5],
      ],
    },
    {
      case: 'a wide row last',
      reaches: [28, 30, 29, 121],
      perPage: 2,
      pages: [
        [0, 2],
        [2, 3],
        [3, 4],
      ],
    },
    { case: 'the wide limit itself is not wide', reaches: [120, 28], perPage: 3, pages: [[0, 2]] },
  ])('$case', ({ reaches, perPage, pages }) => {
    expect(pageRanges(reaches, perPage)).toEqual(pages);
  });

  test('130 monthly rows at 20 a page: 7 pages, every row once, in order', () => {
    const pages = pageRanges(new Array<number>(130).fill(29), 20);
    expect(pages.length).toBe(7);
    expect(pages.flatMap(([a, b]) => Array.from({ length: b - a }, (_, i) => a + i))).toEqual([...Array(130).keys()]);
  });
});

describe('rowsPerPage and pageScale', () => {
  test.each([
    // top, pitch, bottom, scale, max height → rows
    [150, 90, 24, 2, 4096, 20],
    [150, 90, 24, 1, 4096, 43],
    [150, 90, 24, 2, 600, 1], // not even one fits: still one
  ])('top %d, pitch %d, bottom %d at %dx within %d px: %d rows', (top, pitch, bottom, scale, max, rows) => {
    expect(rowsPerPage(top, pitch, bottom, scale, max)).toBe(rows);
    if (rows > 1) expect((top + bottom + rows * pitch) * scale).toBeLessThanOrEqual(max);
  });

  test.each([
    [2000, 2],
    [16000, 2],
    [32000, 1],
    [64000, 0.5],
  ])('a page %d px wide is drawn at %dx', (width, scale) => {
    expect(pageScale(width)).toBe(scale);
  });
});

describe('budgetScale', () => {
  test.each([
    // square CSS pixels of all pages (about 2.7 million a year) → scale
    [2.9e6, 2], // a year
    [8e6, 2], // at the budget
    [8.1e6, 1.75],
    [13.7e6, 1.5], // five years
    [27.4e6, 1], // ten years
    [100e6, 1], // never below 1
  ])('%d px² at %dx', (area, scale) => {
    expect(budgetScale(area)).toBe(scale);
    if (scale > 1) expect(area * scale * scale).toBeLessThanOrEqual(32e6);
  });
});
