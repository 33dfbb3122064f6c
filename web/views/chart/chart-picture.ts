import { AuthClient } from '../../account/auth';
import { codeText } from '../../core/codes';
import { addDays, mediumDateLabel, shortDateLabel, today } from '../../core/dates';
import { t } from '../../core/i18n';
import type { Cycle, LocalDate, Observation } from '../../core/records';
import { isCountedStamp, stampSymbol } from '../../core/stamps';
import { CycleService } from '../../data/cycles';
import { ObservationService } from '../../data/observations';
import { storedKeys } from '../../data/storage';
import { accessibilityOn } from '../shell/a11y';
import { drawableCycles, planColumns, rowSpan, sampleRowSpan, type ChartColumn } from './chart-layout';
import { budgetScale, pageRanges, pageScale, PICTURE_SCALE, rowsPerPage } from './chart-picture-pages';
import { buildChartTable, chartRow, type ChartRow } from './chart-table';
import { buildSampleChart } from './sample';

/** Every English text of the chart picture. */
export const PICTURE_TEXTS = {
  get title(): string {
    return t('chart.pictureTitle');
  },
  titleOf: (firstName: string): string => t('chart.pictureTitleOf', { name: firstName }),
  get sampleTitle(): string {
    return t('chart.pictureSampleTitle');
  },
  dateRange: (from: string, to: string): string => t('chart.pictureDateRange', { from, to }),
  page: (page: number, pages: number): string => t('chart.picturePage', { page, pages }),
  cycles: (first: number, last: number): string =>
    first === last ? t('chart.pictureCycle', { number: first }) : t('chart.pictureCycles', { first, last }),
  get cycleColumn(): string {
    return t('chart.headerCycle');
  },
  cycleLength: (days: number): string => t('chart.cycleLength', { days }),
  cycleNumber: (n: number): string => t('chart.cycleNumber', { number: n }),
  gap: '…',
  get legend() {
    return {
      green: t('chart.legendDry'),
      red: t('chart.legendBleeding'),
      white: t('chart.legendFertile'),
      yellow: t('chart.legendYellow'),
      baby: t('chart.legendFertileDay'),
      peak: t('chart.pictureLegendPeak'),
      count: t('chart.pictureLegendCount'),
      intercourse: t('chart.legendIntercourse'),
    };
  },
  get noChart(): string {
    return t('chart.pictureNoChart');
  },
};

/** The light theme's colours, which the picture always has (theme.css, stamp.css, chart.css, a11y.css). */
const COLOURS = {
  page: '#f5f3f1',
  card: '#ffffff',
  empty: '#efeeeb',
  peak: 'rgb(238, 252, 245)', // the Peak column: --secondary-soft 45% into the card
  textPrimary: '#313331',
  textSecondary: '#5e5f5d',
  textMuted: '#7a7b79',
  onDark: '#fff7f6',
  counted: '#000000',
  whiteRing: '#bdbdbd',
  shapeInk: '#4a4b49',
  stamps: { green: '#4f7b63', red: '#c86f66', white: '#fffdfb', yellow: '#dfc26b' },
} as const;

const CHICK = '\u{1F423}';
const HEART = '\u2764\uFE0F';
const BODY_FONT = "'Be Vietnam Pro', system-ui, sans-serif";
const DISPLAY_FONT = "'Plus Jakarta Sans', system-ui, sans-serif";
const MARGIN = 24;
const GAP_COLUMN = 24;

type Family = keyof typeof COLOURS.stamps;

function familyOf(kind: string): Family {
  if (kind === 'red') return 'red';
  if (kind.startsWith('white')) return 'white';
  if (kind === 'yellow' || kind.startsWith('yellowBaby')) return 'yellow';
  return 'green';
}

function symbolColour(kind: string): string {
  const family = familyOf(kind);
  if (family === 'green' || family === 'red') return COLOURS.onDark;
  return isCountedStamp(kind) ? COLOURS.counted : COLOURS.textPrimary;
}

/** A box within a cell or label, relative to its top left corner (CSS pixels). */
interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The screen chart's cell metrics at normal zoom, measured from a drawn table. */
interface CellMetrics {
  column: number;
  label: number;
  row: number;
  rowGap: number;
  header: number;
  radius: number;
  day: Box;
  circle: Box;
  code: Box;
  labelPad: number;
  headerLabelPad: number;
  num: Box;
  date: Box;
  length: Box;
  /** Font sizes in CSS pixels. */
  fonts: { day: number; code: number; symbol: number; counted: number; num: number; meta: number };
}

const rectIn = (el: Element | null, origin: DOMRect): Box => {
  const r = el?.getBoundingClientRect();
  return r ? { x: r.left - origin.left, y: r.top - origin.top, width: r.width, height: r.height } : { x: 0, y: 0, width: 0, height: 0 };
};
const px = (el: Element | null, property: string): number => (el ? parseFloat(getComputedStyle(el).getPropertyValue(property)) || 0 : 0);

/**
 * Draws a one-row table off-screen with the chart's own styles and reads
 * where a stamp's date, circle and code sit in a cell, so the picture lines
 * up with the screen.
 */
function measureCells(): CellMetrics {
  const startDate: LocalDate = '2025-01-01';
  const observation: Observation = { date: startDate, isPeakDay: false, intercourse: false, bleeding: 'M', stamp: 'red' };
  const counted: Observation = { date: addDays(startDate, 1), isPeakDay: true, intercourse: false, stamp: 'whiteBabyP' };
  const cycle: Cycle = { startDate, endDate: addDays(startDate, 28), length: 28 };
  const row = chartRow(cycle, 1, [observation, counted], { finished: true, lastDay: 28, reach: 28 });
  const { panel } = buildChartTable([row], { zoom: 'normal', placeholders: 'none', onDay: () => undefined, lazyRows: false });
  const holder = document.createElement('div');
  holder.setAttribute('aria-hidden', 'true');
  Object.assign(holder.style, { position: 'absolute', left: '-20000px', top: '0', width: '4000px', visibility: 'hidden' });
  holder.append(panel);
  document.body.append(holder);
  try {
    const tr = panel.querySelector('.cycle-row')!;
    const th = tr.querySelector('th')!;
    const td = tr.querySelector('td')!;
    const cell = td.getBoundingClientRect();
    const head = th.getBoundingClientRect();
    const headerCell = panel.querySelector('.chart-header th');
    const spacing = getComputedStyle(panel.querySelector('table')!).borderSpacing.split(' ');
    return {
      column: cell.width,
      label: head.width,
      row: tr.getBoundingClientRect().height,
      rowGap: parseFloat(spacing[1] ?? spacing[0] ?? '10') || 10,
      header: panel.querySelector('.chart-header')!.getBoundingClientRect().height,
      radius: px(th, 'border-top-left-radius'),
      day: rectIn(td.querySelector('.stamp-day'), cell),
      circle: rectIn(td.querySelector('.stamp-circle'), cell),
      code: { ...rectIn(td.querySelector('.stamp-code'), cell), width: px(td.querySelector('.stamp-code'), 'max-width') || 44 },
      labelPad: px(th, 'padding-left'),
      headerLabelPad: px(headerCell, 'padding-left'),
      num: rectIn(th.querySelector('.cycle-label-num'), head),
      date: rectIn(th.querySelector('.cycle-label-date'), head),
      length: rectIn(th.querySelector('.cycle-label-len'), head),
      fonts: {
        day: px(td.querySelector('.stamp-day'), 'font-size'),
        code: px(td.querySelector('.stamp-code'), 'font-size'),
        symbol: px(td.querySelector('.stamp-circle'), 'font-size'),
        counted: px(tr.querySelectorAll('.stamp-circle')[1] ?? null, 'font-size'),
        num: px(th.querySelector('.cycle-label-num'), 'font-size'),
        meta: px(th.querySelector('.cycle-label-date'), 'font-size'),
      },
    };
  } finally {
    holder.remove();
  }
}

/** The fonts the picture uses, loaded from the page's bundled faces before anything is drawn. */
async function loadFonts(m: CellMetrics): Promise<void> {
  const wanted = [
    `400 ${m.fonts.day}px ${BODY_FONT}`,
    `500 14px ${BODY_FONT}`,
    `600 ${m.fonts.meta}px ${BODY_FONT}`,
    `700 ${m.fonts.symbol}px ${BODY_FONT}`,
    `800 ${m.fonts.num}px ${DISPLAY_FONT}`,
    `700 22px ${DISPLAY_FONT}`,
  ];
  await Promise.all(wanted.map((font) => document.fonts.load(font).catch(() => [])));
}

/** Ascent minus descent of each font, measured once. */
const fontOffsets = new Map<string, number>();

/** Sets the font and returns the alphabetic baseline that centres its line in `top`..`top + height`, as CSS does. */
function textAt(ctx: CanvasRenderingContext2D, font: string, top: number, height: number): number {
  if (ctx.font !== font) ctx.font = font;
  ctx.textBaseline = 'alphabetic';
  let offset = fontOffsets.get(font);
  if (offset === undefined) {
    const metrics = ctx.measureText('Hg');
    offset =
      (metrics.fontBoundingBoxAscent ?? metrics.actualBoundingBoxAscent) -
      (metrics.fontBoundingBoxDescent ?? metrics.actualBoundingBoxDescent);
    fontOffsets.set(font, offset);
  }
  return top + height / 2 + offset / 2;
}

/** Text cut with an ellipsis to `width`, as `text-overflow: ellipsis` does. */
const fittedTexts = new Map<string, string>();

function fitted(ctx: CanvasRenderingContext2D, text: string, width: number): string {
  const key = `${ctx.font}|${width}|${text}`;
  let out = fittedTexts.get(key);
  if (out === undefined) {
    out = cut(ctx, text, width);
    fittedTexts.set(key, out);
  }
  return out;
}

function cut(ctx: CanvasRenderingContext2D, text: string, width: number): string {
  if (ctx.measureText(text).width <= width) return text;
  let cut = text;
  while (cut.length > 0 && ctx.measureText(`${cut}…`).width > width) cut = cut.slice(0, -1);
  return `${cut}…`;
}

/** A CSS repeating linear gradient of `angle` degrees over a box, as canvas gradient stops. */
function stripes(ctx: CanvasRenderingContext2D, box: Box, angle: number, bands: [string, number][], period: number): CanvasGradient {
  const rad = (angle * Math.PI) / 180;
  const dx = Math.sin(rad);
  const dy = -Math.cos(rad);
  const length = Math.abs(box.width * dx) + Math.abs(box.height * dy);
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  const gradient = ctx.createLinearGradient(cx - (dx * length) / 2, cy - (dy * length) / 2, cx + (dx * length) / 2, cy + (dy * length) / 2);
  for (let at = 0; at < length; at += period) {
    let from = at;
    for (const [colour, width] of bands) {
      const to = from + width;
      gradient.addColorStop(Math.min(1, from / length), colour);
      gradient.addColorStop(Math.min(1, to / length), colour);
      from = to;
    }
  }
  return gradient;
}

function circlePath(ctx: CanvasRenderingContext2D, x: number, y: number, size: number, inset = 0): void {
  ctx.beginPath();
  ctx.arc(x + size / 2, y + size / 2, Math.max(0, size / 2 - inset), 0, Math.PI * 2);
}

/**
 * A stamp's circle at (x, y) of `size`: its colour, the white ring, and with
 * the Accessibility option the shapes of a11y.css (striped square, dotted
 * circle with a dashed ring, dark ring). `border` is the circle's border width.
 */
function drawStampShape(
  ctx: CanvasRenderingContext2D,
  kind: string,
  x: number,
  y: number,
  size: number,
  shapes: boolean,
  border = 2,
): void {
  const family = familyOf(kind);
  // Backgrounds are laid out in the padding box, inside the border.
  const box = { x: x + border, y: y + border, width: size - 2 * border, height: size - 2 * border };
  ctx.save();
  ctx.beginPath();
  if (shapes && family === 'red') ctx.roundRect(x, y, size, size, size * 0.22);
  else ctx.arc(x + size / 2, y + size / 2, size / 2, 0, Math.PI * 2);
  ctx.fillStyle = COLOURS.stamps[family];
  ctx.fill();
  if (shapes && family === 'red') {
    ctx.clip();
    ctx.fillStyle = stripes(
      ctx,
      box,
      45,
      [
        ['rgba(0, 0, 0, 0.3)', 2],
        ['rgba(0, 0, 0, 0)', 4],
      ],
      6,
    );
    ctx.fillRect(x, y, size, size);
  } else if (family === 'white') {
    const ring = shapes ? border * 2 : border;
    circlePath(ctx, x, y, size, ring / 2);
    ctx.lineWidth = ring;
    ctx.strokeStyle = shapes ? COLOURS.shapeInk : COLOURS.whiteRing;
    ctx.stroke();
  } else if (shapes && family === 'yellow') {
    ctx.clip();
    ctx.fillStyle = 'rgba(0, 0, 0, 0.35)';
    ctx.beginPath();
    for (let dy = border + 2.5; dy < size; dy += 5)
      for (let dx = border + 2.5; dx < size; dx += 5) {
        ctx.moveTo(x + dx + 1.25, y + dy);
        ctx.arc(x + dx, y + dy, 1.25, 0, Math.PI * 2);
      }
    ctx.fill();
    circlePath(ctx, x, y, size, border / 2);
    ctx.setLineDash([border * 2, border * 2]);
    ctx.lineWidth = border;
    ctx.strokeStyle = COLOURS.shapeInk;
    ctx.stroke();
  }
  ctx.restore();
}

/** Room around a stamp's circle in its sprite, for the heart above and left of it. */
const SPRITE_PAD = 8;

/** The circle of a kind with its symbol, corner chick and heart, drawn at (0, 0) with the circle at SPRITE_PAD. */
function drawCircle(ctx: CanvasRenderingContext2D, m: CellMetrics, kind: string, intercourse: boolean, shapes: boolean): void {
  const c = m.circle;
  const cx = SPRITE_PAD;
  const cy = SPRITE_PAD;
  drawStampShape(ctx, kind, cx, cy, c.width, shapes);
  const symbol = stampSymbol(kind);
  const counted = isCountedStamp(kind);
  ctx.textAlign = 'center';
  if (symbol) {
    const size = counted ? m.fonts.counted : m.fonts.symbol;
    ctx.fillStyle = symbolColour(kind);
    ctx.fillText(symbol, cx + c.width / 2, textAt(ctx, `700 ${size}px ${BODY_FONT}`, cy, c.height));
  }
  if (counted) {
    // The corner chick: 0.7em of the symbol, 2px in from the right inner edge, on the bottom inner edge.
    const size = m.fonts.counted * 0.7;
    ctx.save();
    ctx.globalAlpha = 0.55;
    ctx.textAlign = 'right';
    ctx.fillText(CHICK, cx + c.width - 4, textAt(ctx, `400 ${size}px ${BODY_FONT}`, cy + c.height - 2 - size, size));
    ctx.restore();
  }
  if (intercourse) {
    ctx.textAlign = 'left';
    ctx.fillText(HEART, cx - 6, textAt(ctx, `400 11px ${BODY_FONT}`, cy - 6, 11));
  }
}

/**
 * Stamp circles drawn once per kind and page scale and then copied into
 * every cell: thousands of cells share a few dozen looks, and text and
 * colour emoji are slow to draw one by one.
 */
class StampSprites {
  private readonly sprites = new Map<string, HTMLCanvasElement>();
  constructor(
    private readonly m: CellMetrics,
    private readonly scale: number,
    readonly shapes: boolean,
  ) {}

  get size(): number {
    return this.m.circle.width + SPRITE_PAD + 2;
  }

  of(kind: string, intercourse: boolean): HTMLCanvasElement {
    const key = `${kind}|${intercourse}`;
    let sprite = this.sprites.get(key);
    if (!sprite) {
      sprite = document.createElement('canvas');
      sprite.width = sprite.height = Math.ceil((this.size + SPRITE_PAD) * this.scale);
      const ctx = sprite.getContext('2d')!;
      ctx.scale(this.scale, this.scale);
      drawCircle(ctx, this.m, kind, intercourse, this.shapes);
      this.sprites.set(key, sprite);
    }
    return sprite;
  }
}

/** A recorded day: where its cell starts, its date and its observation. */
interface DrawnDay {
  x: number;
  date: LocalDate;
  o: Observation;
}

/** The stamps of one row whose top is at `y`: dates, circles, then codes, each in one font. */
function drawStamps(ctx: CanvasRenderingContext2D, m: CellMetrics, y: number, days: readonly DrawnDay[], sprites: StampSprites): void {
  ctx.textAlign = 'center';
  ctx.fillStyle = COLOURS.textSecondary;
  const dayBase = textAt(ctx, `400 ${m.fonts.day}px ${BODY_FONT}`, y + m.day.y, m.day.height);
  for (const { x, date } of days) ctx.fillText(shortDateLabel(date), x + m.day.x + m.day.width / 2, dayBase);
  const side = sprites.size + SPRITE_PAD;
  for (const { x, o } of days) {
    const kind = typeof o.stamp === 'string' && o.stamp !== '' ? o.stamp : 'green';
    ctx.drawImage(sprites.of(kind, o.intercourse === true), x + m.circle.x - SPRITE_PAD, y + m.circle.y - SPRITE_PAD, side, side);
  }
  ctx.fillStyle = COLOURS.textSecondary;
  const codeBase = textAt(ctx, `400 ${m.fonts.code}px ${BODY_FONT}`, y + m.code.y, m.code.height);
  for (const { x, o } of days) {
    const code = codeText(o.bleeding, o.mucusStretch, o.mucusCharacteristics, o.frequency, o.brown);
    if (code) ctx.fillText(fitted(ctx, code, m.code.width), x + m.column / 2, codeBase);
  }
}

/** Where a page's parts are, for callers that line the picture up with the screen (CSS pixels). */
export interface PageLayout {
  /** Device pixels per CSS pixel. */
  scale: number;
  /** Left edge of the first day column. */
  cellsLeft: number;
  /** Top edge of each row, newest first. */
  rowTops: number[];
  rowHeight: number;
  columnWidth: number;
  columns: ChartColumn[];
}

export interface PicturePage {
  blob: Blob;
  /** In device pixels. */
  width: number;
  height: number;
  /** Cycle numbers on the page, newest first. */
  cycles: number[];
  layout: PageLayout;
}

interface Header {
  title: string;
  range: string;
}

/** Height of the title block and legend above the table. */
const TOP = MARGIN + 30 + 20 + 12 + 22 + 16;

function drawLegend(ctx: CanvasRenderingContext2D, x: number, y: number, shapes: boolean): void {
  const { legend } = PICTURE_TEXTS;
  const items: [string | null, string][] = [
    ['green', legend.green],
    ['red', legend.red],
    ['white', legend.white],
    ['yellow', legend.yellow],
    ['whiteBaby', legend.baby],
    ['whiteBabyP', legend.peak],
    ['greenBaby1', legend.count],
    [null, legend.intercourse],
  ];
  const size = 18;
  ctx.textAlign = 'left';
  const base = textAt(ctx, `500 12.8px ${BODY_FONT}`, y, size);
  let at = x;
  for (const [kind, text] of items) {
    if (kind) {
      drawStampShape(ctx, kind, at, y, size, shapes, 1.5);
      const symbol = stampSymbol(kind);
      if (symbol) {
        ctx.fillStyle = symbolColour(kind);
        ctx.textAlign = 'center';
        ctx.fillText(symbol, at + size / 2, textAt(ctx, `700 10px ${BODY_FONT}`, y, size));
        ctx.textAlign = 'left';
      }
    } else {
      ctx.fillStyle = COLOURS.textSecondary;
      ctx.fillText(HEART, at + 2, textAt(ctx, `400 13px ${BODY_FONT}`, y, size));
    }
    ctx.font = `500 12.8px ${BODY_FONT}`;
    ctx.fillStyle = COLOURS.textSecondary;
    ctx.fillText(text, at + size + 7, base);
    at += size + 7 + ctx.measureText(text).width + 20;
  }
}

function drawHeading(ctx: CanvasRenderingContext2D, header: Header, pageNote: string, shapes: boolean): void {
  ctx.textAlign = 'left';
  ctx.fillStyle = COLOURS.textPrimary;
  ctx.fillText(header.title, MARGIN, textAt(ctx, `700 22px ${DISPLAY_FONT}`, MARGIN, 30));
  ctx.fillStyle = COLOURS.textSecondary;
  ctx.fillText(header.range, MARGIN, textAt(ctx, `500 14px ${BODY_FONT}`, MARGIN + 30, 20));
  const rangeWidth = ctx.measureText(header.range).width;
  ctx.fillStyle = COLOURS.textMuted;
  ctx.fillText(pageNote, MARGIN + rangeWidth + 24, textAt(ctx, `500 14px ${BODY_FONT}`, MARGIN + 30, 20));
  drawLegend(ctx, MARGIN, MARGIN + 30 + 20 + 12, shapes);
}

const widthOf = (c: ChartColumn, m: CellMetrics): number => (c.through === undefined ? m.column : GAP_COLUMN);

/** A page's size in CSS pixels and its columns. */
function pageSize(rows: readonly ChartRow[], m: CellMetrics): { width: number; height: number; columns: ChartColumn[] } {
  const columns = planColumns(rows.map((r) => ({ span: r.span, recordedDays: r.byDay.keys() })));
  const tableWidth = m.label + columns.reduce((sum, c) => sum + widthOf(c, m), 0);
  const height = TOP + m.header + m.rowGap + rows.length * (m.row + m.rowGap) - m.rowGap + MARGIN;
  return { width: MARGIN * 2 + Math.max(tableWidth, 640), height, columns };
}

function pageArea(rows: readonly ChartRow[], m: CellMetrics): number {
  const { width, height } = pageSize(rows, m);
  return width * height;
}

/** A page drawn and waiting for its encoding. */
interface DrawnPage {
  canvas: HTMLCanvasElement;
  page: Omit<PicturePage, 'blob'>;
}

/** Draws one page of rows into a new canvas. `sprites` keeps the stamp sprites of each scale for the next pages. */
function drawPage(
  rows: readonly ChartRow[],
  m: CellMetrics,
  header: Header,
  pageNote: string,
  sprites: (scale: number) => StampSprites,
  baseScale?: number,
): DrawnPage {
  const { width, height, columns } = pageSize(rows, m);
  const tableTop = TOP;
  const rowTops = rows.map((_, i) => tableTop + m.header + m.rowGap + i * (m.row + m.rowGap));
  const scale = pageScale(width, baseScale);
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(width * scale);
  canvas.height = Math.ceil(height * scale);
  // Opaque: no alpha channel to keep or encode.
  const ctx = canvas.getContext('2d', { alpha: false });
  if (!ctx) throw new Error('The picture cannot be drawn here');
  ctx.scale(scale, scale);
  ctx.fillStyle = COLOURS.page;
  ctx.fillRect(0, 0, width, height);
  drawHeading(ctx, header, pageNote, sprites(scale).shapes);

  const left = MARGIN;
  const cellsLeft = left + m.label;
  const lefts: number[] = [];
  let at = cellsLeft;
  for (const c of columns) {
    lefts.push(at);
    at += widthOf(c, m);
  }
  // The header: "Cycle" and the day numbers.
  ctx.fillStyle = COLOURS.textMuted;
  const headBase = textAt(ctx, `600 ${m.fonts.meta}px ${BODY_FONT}`, tableTop, m.header);
  ctx.textAlign = 'left';
  ctx.fillText(PICTURE_TEXTS.cycleColumn, left + m.headerLabelPad, headBase);
  ctx.textAlign = 'center';
  columns.forEach((c, i) =>
    ctx.fillText(c.through === undefined ? String(c.day) : PICTURE_TEXTS.gap, lefts[i]! + widthOf(c, m) / 2, headBase),
  );

  rows.forEach((row, r) => drawRow(ctx, m, row, columns, lefts, left, at, rowTops[r]!, sprites(scale)));
  return {
    canvas,
    page: {
      width: canvas.width,
      height: canvas.height,
      cycles: rows.map((r) => r.number),
      layout: { scale, cellsLeft, rowTops, rowHeight: m.row, columnWidth: m.column, columns },
    },
  };
}

/** The drawn page as PNG; its canvas is emptied afterwards, so its pixels go at once. */
async function encodePage({ canvas, page }: DrawnPage): Promise<PicturePage> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  canvas.width = 0;
  canvas.height = 0;
  if (!blob) throw new Error('The picture could not be encoded');
  return { blob, ...page };
}

function drawRow(
  ctx: CanvasRenderingContext2D,
  m: CellMetrics,
  row: ChartRow,
  columns: readonly ChartColumn[],
  lefts: readonly number[],
  left: number,
  right: number,
  top: number,
  sprites: StampSprites,
): void {
  ctx.save();
  ctx.beginPath();
  ctx.roundRect(left, top, right - left, m.row, m.radius);
  ctx.fillStyle = COLOURS.card;
  ctx.fill();
  ctx.clip();
  const { span } = row;
  const days: DrawnDay[] = [];
  columns.forEach((c, i) => {
    const x = lefts[i]!;
    if (span.finished && c.day > span.lastDay) {
      ctx.fillStyle = COLOURS.empty;
      ctx.fillRect(x, top, widthOf(c, m) + 0.5, m.row);
    } else if (c.through !== undefined) {
      const box = { x, y: top, width: GAP_COLUMN, height: m.row };
      ctx.fillStyle = stripes(
        ctx,
        box,
        135,
        [
          [COLOURS.card, 5],
          [COLOURS.empty, 2],
        ],
        7,
      );
      ctx.fillRect(x, top, GAP_COLUMN, m.row);
    } else {
      const o = row.byDay.get(c.day);
      if (!o) return;
      if (o.isPeakDay === true) {
        ctx.fillStyle = COLOURS.peak;
        ctx.fillRect(x, top, m.column, m.row);
      }
      days.push({ x, date: addDays(row.cycle.startDate, c.day - 1), o });
    }
  });
  ctx.restore();
  drawStamps(ctx, m, top, days, sprites);

  // The label: number, start date and length, centred as a block.
  const lines: [string, string, Box][] = [
    [PICTURE_TEXTS.cycleNumber(row.number), `800 ${m.fonts.num}px ${DISPLAY_FONT}`, m.num],
    [shortDateLabel(row.cycle.startDate), `400 ${m.fonts.meta}px ${BODY_FONT}`, m.date],
  ];
  if (row.cycle.length) lines.push([PICTURE_TEXTS.cycleLength(row.cycle.length), `400 ${m.fonts.meta}px ${BODY_FONT}`, m.length]);
  const full = m.length.y + m.length.height - m.num.y;
  const block = lines.at(-1)![2].y + lines.at(-1)![2].height - m.num.y;
  const shift = (full - block) / 2;
  ctx.textAlign = 'left';
  lines.forEach(([text, font, box], i) => {
    ctx.fillStyle = i === 0 ? COLOURS.textPrimary : COLOURS.textSecondary;
    ctx.fillText(text, left + box.x, textAt(ctx, font, top + box.y + shift, box.height));
  });
}

/** The rows to draw, newest first, and the charted days' first and last date; the sample when she has no cycles yet. */
async function pictureRows(): Promise<{ rows: ChartRow[]; sample: boolean; first?: LocalDate; last?: LocalDate }> {
  const cycles = storedKeys.forceSampleChart.get() ? [] : drawableCycles(await CycleService.getAll());
  let sample = false;
  let rows: ChartRow[];
  if (cycles.length === 0) {
    if (storedKeys.sampleDismissed.get() && !storedKeys.forceSampleChart.get()) throw new Error(PICTURE_TEXTS.noChart);
    sample = true;
    const chart = buildSampleChart();
    const ordered = [...chart.cycles].sort((a, b) => (a.startDate < b.startDate ? -1 : a.startDate > b.startDate ? 1 : 0));
    rows = ordered.map((cycle, i) => {
      const own = (cycle.id !== undefined && chart.observationsByCycle.get(cycle.id)) || [];
      return chartRow(cycle, i + 1, own, sampleRowSpan(cycle, own.length));
    });
  } else {
    const todayDate = today();
    const byCycle = new Map<number, Observation[]>();
    for (const o of await ObservationService.getAll()) {
      if (o.cycleId === undefined) continue;
      const list = byCycle.get(o.cycleId);
      if (list) list.push(o);
      else byCycle.set(o.cycleId, [o]);
    }
    rows = cycles.map((cycle, i) => {
      const own = (cycle.id !== undefined && byCycle.get(cycle.id)) || [];
      return chartRow(cycle, i + 1, own, rowSpan(cycle, own, todayDate));
    });
  }
  let first: LocalDate | undefined;
  let last: LocalDate | undefined;
  for (const row of rows)
    for (const day of row.byDay.keys()) {
      const date = addDays(row.cycle.startDate, day - 1);
      if (first === undefined || date < first) first = date;
      if (last === undefined || date > last) last = date;
    }
  return { rows: rows.reverse(), sample, ...(first ? { first } : {}), ...(last ? { last } : {}) };
}

export interface PictureOptions {
  /** Device pixels per CSS pixel (default 2, less for a long history or on a page too wide). */
  scale?: number;
  /** Rows per page instead of as many as fit 4096 device pixels. */
  rowsPerPage?: number;
}

/**
 * The chart as PNG pages drawn from the data: title, date range and legend
 * on each, one row per cycle newest first, as many rows a page as keep it
 * within 4096 device pixels in height; a very long cycle stands on its own page.
 */
export async function makeChartPicture(options: PictureOptions = {}): Promise<PicturePage[]> {
  const { rows, sample, first, last } = await pictureRows();
  const metrics = measureCells();
  await loadFonts(metrics);
  const name = AuthClient.state.loggedIn ? AuthClient.state.firstName?.trim() : undefined;
  const header: Header = {
    title: sample ? PICTURE_TEXTS.sampleTitle : name ? PICTURE_TEXTS.titleOf(name) : PICTURE_TEXTS.title,
    range: first && last ? PICTURE_TEXTS.dateRange(mediumDateLabel(first), mediumDateLabel(last)) : '',
  };
  const reaches = rows.map((r) => (r.span.finished ? r.span.lastDay : r.span.reach));
  const cut = (scale: number): [number, number][] =>
    pageRanges(
      reaches,
      options.rowsPerPage ?? rowsPerPage(TOP + metrics.header + metrics.rowGap, metrics.row + metrics.rowGap, MARGIN, scale),
    );
  // The scale from the pages' area at the usual scale, then the pages again at that scale.
  const area = cut(options.scale ?? PICTURE_SCALE).reduce((sum, [start, end]) => sum + pageArea(rows.slice(start, end), metrics), 0);
  const scale = options.scale ?? budgetScale(area);
  const ranges = cut(scale);
  const shapes = accessibilityOn();
  const bySpriteScale = new Map<number, StampSprites>();
  const sprites = (scale: number): StampSprites => {
    let found = bySpriteScale.get(scale);
    if (!found) bySpriteScale.set(scale, (found = new StampSprites(metrics, scale, shapes)));
    return found;
  };
  // A page is drawn while the one before is encoded; at most two wait, to bound the memory.
  const pages: Promise<PicturePage>[] = [];
  for (const [i, [start, end]] of ranges.entries()) {
    if (i >= 2) await pages[i - 2];
    const own = rows.slice(start, end);
    const numbers = own.map((r) => r.number);
    const note = [
      ranges.length > 1 ? PICTURE_TEXTS.page(i + 1, ranges.length) : '',
      PICTURE_TEXTS.cycles(Math.min(...numbers), Math.max(...numbers)),
    ]
      .filter(Boolean)
      .join(' · ');
    const encoded = encodePage(drawPage(own, metrics, header, note, sprites, scale));
    encoded.catch(() => undefined); // seen by Promise.all below
    pages.push(encoded);
  }
  return Promise.all(pages);
}
