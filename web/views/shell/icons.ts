import { svg } from './dom';

/** Stroke icon on a 24-unit grid, drawn in the current text colour. */
function strokeIcon(...shapes: SVGElement[]): SVGSVGElement {
  return sizedStrokeIcon(26, ...shapes);
}

function sizedStrokeIcon(size: number, ...shapes: SVGElement[]): SVGSVGElement {
  return svg(
    'svg',
    {
      viewBox: '0 0 24 24',
      width: size,
      height: size,
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': 2,
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      'aria-hidden': 'true',
      focusable: 'false',
    },
    ...shapes,
  );
}

const path = (d: string): SVGPathElement => svg('path', { d });

/** A list: three bullets with lines. */
export function chartIcon(): SVGSVGElement {
  return strokeIcon(
    path('M9 6h11M9 12h11M9 18h11'),
    svg('circle', { cx: 4.5, cy: 6, r: 1.2, fill: 'currentColor', stroke: 'none' }),
    svg('circle', { cx: 4.5, cy: 12, r: 1.2, fill: 'currentColor', stroke: 'none' }),
    svg('circle', { cx: 4.5, cy: 18, r: 1.2, fill: 'currentColor', stroke: 'none' }),
  );
}

/** A calendar page. */
export function calendarIcon(): SVGSVGElement {
  return strokeIcon(svg('rect', { x: 3.5, y: 5, width: 17, height: 15.5, rx: 3 }), path('M3.5 10h17M8 3v4M16 3v4'));
}

/** Three vertical bars. */
export function insightsIcon(): SVGSVGElement {
  return strokeIcon(path('M6 20v-7M12 20V5M18 20v-10'));
}

/** A gear. */
export function settingsIcon(): SVGSVGElement {
  return strokeIcon(
    svg('circle', { cx: 12, cy: 12, r: 3 }),
    path(
      'M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 ' +
        '1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09a1.65 1.65 0 0 0-1.08-1.51 1.65 1.65 0 0 0-1.82.33l-.06.06' +
        'a2 2 0 1 1-2.83-2.83l.06-.06a1.65 1.65 0 0 0 .33-1.82 1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09' +
        'a1.65 1.65 0 0 0 1.51-1.08 1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06a1.65 1.65 0 0 0 ' +
        '1.82.33H9a1.65 1.65 0 0 0 1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06' +
        'a2 2 0 1 1 2.83 2.83l-.06.06a1.65 1.65 0 0 0-.33 1.82V9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09' +
        'a1.65 1.65 0 0 0-1.51 1z',
    ),
  );
}

export function plusIcon(): SVGSVGElement {
  return strokeIcon(path('M12 5v14M5 12h14'));
}

/** An eye, open or struck through (20px), for showing and hiding a password. */
export function eyeIcon(open: boolean): SVGSVGElement {
  const eye = [path('M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z'), svg('circle', { cx: 12, cy: 12, r: 3 })];
  return sizedStrokeIcon(20, ...eye, ...(open ? [] : [path('M3 3l18 18')]));
}

/** The four stamp colours shown as dots under the mark: red, green, white, yellow. */
export const MARK_DOTS: readonly { cx: number; fill: string }[] = [
  { cx: 15, fill: '#c86f66' },
  { cx: 21, fill: '#4f7b63' },
  { cx: 27, fill: '#fffdfb' },
  { cx: 33, fill: '#dfc26b' },
];

let markCount = 0;

/**
 * The product mark on a 48-unit square: rounded tile with the rose gradient,
 * the short mark "T" and the row of four stamp dots.
 */
export function productMark(size = 48): SVGSVGElement {
  const id = `tessary-mark-gradient-${++markCount}`;
  return svg(
    'svg',
    { viewBox: '0 0 48 48', width: size, height: size, 'aria-hidden': 'true', focusable: 'false', class: 'product-mark' },
    svg(
      'defs',
      {},
      svg(
        'linearGradient',
        { id, x1: 0, y1: 0.5, x2: 1, y2: 0.5, gradientTransform: 'rotate(-35 0.5 0.5)' },
        svg('stop', { offset: 0, 'stop-color': '#7b5556' }),
        svg('stop', { offset: 1, 'stop-color': '#f7c5c5' }),
      ),
    ),
    svg('rect', { width: 48, height: 48, rx: 11, fill: `url(#${id})` }),
    svg('path', { d: MARK_GLYPH, fill: '#fff7f6' }),
    ...MARK_DOTS.map((dot) => svg('circle', { cx: dot.cx, cy: 33.94, r: 2.44, fill: dot.fill })),
  );
}

/** The short mark: a "T" with rounded ends, above the dots. */
export const MARK_GLYPH = 'M15.2 10.5h17.6a2.2 2.2 0 0 1 0 4.4h-6.6v11.6a2.2 2.2 0 0 1-4.4 0V14.9h-6.6a2.2 2.2 0 0 1 0-4.4z';

/**
 * A left or right arrow as text-sized inline art (the bundled fonts have no
 * arrow glyphs). `label` names it for assistive technology; without one it
 * is hidden from it.
 */
export function arrowIcon(direction: 'left' | 'right', label?: string): SVGSVGElement {
  const icon = svg(
    'svg',
    {
      class: 'arrow-icon',
      viewBox: '0 0 24 24',
      width: '1em',
      height: '1em',
      fill: 'none',
      stroke: 'currentColor',
      'stroke-width': 2.2,
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
      focusable: 'false',
      ...(label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': 'true' }),
    },
    path(direction === 'left' ? 'M20 12H4M10 6l-6 6 6 6' : 'M4 12h16M14 6l6 6-6 6'),
  );
  icon.style.verticalAlign = '-0.125em';
  return icon;
}
