/** How the chart picture is cut into pages: pure figures, in CSS pixels unless said. */

/** A page stays within this many device pixels in height... */
export const PAGE_MAX_HEIGHT = 4096;
/** ...and in width, within what canvases and Cairo can hold (a very long cycle is drawn smaller instead). */
export const PAGE_MAX_WIDTH = 32000;
/** Device pixels per CSS pixel when the page fits. */
export const PICTURE_SCALE = 2;
/**
 * Device pixels the whole picture may take at its usual scale: past this the
 * scale drops (in quarter steps, to 1 at least), since encoding time grows with
 * the pixels. A year stays at 2x; ten years come out at 1x, within 2 s also in WebKitGTK.
 */
export const PIXEL_BUDGET = 32e6;
/** A row reaching past this many days gets a page of its own, so the rows beside it keep their size. */
export const WIDE_ROW_DAYS = 120;

/** Rows that fit below `top` (title, legend, header) in a page of `maxHeight` device pixels. At least one. */
export function rowsPerPage(top: number, rowPitch: number, bottom: number, scale = PICTURE_SCALE, maxHeight = PAGE_MAX_HEIGHT): number {
  return Math.max(1, Math.floor((maxHeight / scale - top - bottom) / rowPitch));
}

/**
 * The pages as [first, end) row indexes: `perPage` rows each, in order,
 * except that a row reaching past `wideDays` stands on a page of its own.
 * `reaches` are the rows' last day numbers.
 */
export function pageRanges(reaches: readonly number[], perPage: number, wideDays = WIDE_ROW_DAYS): [number, number][] {
  const pages: [number, number][] = [];
  let start = 0;
  reaches.forEach((reach, i) => {
    if (reach > wideDays) {
      if (i > start) pages.push([start, i]);
      pages.push([i, i + 1]);
      start = i + 1;
    } else if (i + 1 - start === perPage) {
      pages.push([start, i + 1]);
      start = i + 1;
    }
  });
  if (start < reaches.length) pages.push([start, reaches.length]);
  return pages;
}

/** Device pixels per CSS pixel for a page `width` wide: the usual scale, less when that would pass `maxWidth`. */
export function pageScale(width: number, scale = PICTURE_SCALE, maxWidth = PAGE_MAX_WIDTH): number {
  return Math.min(scale, maxWidth / width);
}

/** The scale for a picture of `area` square CSS pixels: the usual one within PIXEL_BUDGET, else less in quarter steps, at least 1. */
export function budgetScale(area: number, scale = PICTURE_SCALE, budget = PIXEL_BUDGET): number {
  if (area * scale * scale <= budget) return scale;
  return Math.max(1, Math.floor(Math.sqrt(budget / area) * 4) / 4);
}
