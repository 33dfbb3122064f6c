import { toPng } from 'html-to-image';
import { today } from '../../core/dates';
import { saveFile } from '../../data/file-save';
import { hostBridge } from '../../data/host-bridge';
import { IMAGE_TYPE, imageFileName } from '../../data/transfer';
import { renderChartView } from './chart';
import { showToast } from '../shell/toast';

/**
 * The page's style rules as text, without the @font-face rules (the fonts
 * go in separately, as data addresses).
 */
function pageStyleText(): string {
  const parts: string[] = [];
  for (const sheet of document.styleSheets) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue; // a style sheet of another origin cannot be read
    }
    for (const rule of rules) if (!(rule instanceof CSSFontFaceRule)) parts.push(rule.cssText);
  }
  return parts.join('\n');
}

function dataUrlOf(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('Could not read a font'));
    reader.readAsDataURL(blob);
  });
}

/**
 * The page's @font-face rules with each font file fetched afresh (not from
 * the cache) and written in as a data address: a picture cannot load files.
 * (The renderer's own font scan reads the computed style of every detached
 * clone, finds no family and embeds nothing.)
 */
async function embeddedFontCss(): Promise<string> {
  const faces: { text: string; base: string }[] = [];
  for (const sheet of document.styleSheets) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    for (const rule of rules) if (rule instanceof CSSFontFaceRule) faces.push({ text: rule.cssText, base: sheet.href ?? document.baseURI });
  }
  const embedded = await Promise.all(
    faces.map(async ({ text, base }) => {
      let css = text;
      for (const match of text.matchAll(/url\(\s*(["']?)([^"')]+)\1\s*\)/g)) {
        const response = await fetch(new URL(match[2]!, base), { cache: 'no-store' });
        if (!response.ok) throw new Error(`Font ${match[2]} answered ${response.status}`);
        css = css.replace(match[0], `url("${await dataUrlOf(await response.blob())}")`);
      }
      return css;
    }),
  );
  return embedded.join('\n');
}

/** Inherited looks the chart takes from the page around it, for the picture's root. */
function inheritedLooks(chart: HTMLElement): Partial<CSSStyleDeclaration> {
  const style = getComputedStyle(chart);
  // Computed line heights are absolute: as a factor it scales with each descendant's own font size again.
  const factor = parseFloat(style.lineHeight) / parseFloat(style.fontSize);
  return {
    fontFamily: style.fontFamily,
    fontSize: style.fontSize,
    lineHeight: Number.isFinite(factor) ? String(Math.round(factor * 1000) / 1000) : 'normal',
    color: style.color,
    colorScheme: 'light',
    margin: '0',
  };
}

/**
 * Renders the chart element to a PNG data address at twice its size on
 * white, re-fetching resources. The element carries the page's style rules
 * in a style element instead of having every computed property copied onto
 * every cloned node: same look, but seconds instead of minutes for a long
 * history (thousands of cells times hundreds of properties).
 */
async function chartToPng(chart: HTMLElement): Promise<string> {
  const rules = document.createElement('style');
  rules.textContent = pageStyleText();
  chart.prepend(rules);
  return toPng(chart, {
    pixelRatio: 2,
    backgroundColor: '#ffffff',
    cacheBust: true,
    includeStyleProperties: [],
    fontEmbedCSS: await embeddedFontCss(),
    style: inheritedLooks(chart),
  });
}

const NO_CHART = 'No chart to export';

/** The toast for a failed image: what went wrong, in her words where the cause is known. */
export function imageFailureText(error: unknown): string {
  const message = error instanceof Error ? error.message : '';
  if (message === NO_CHART) return 'Could not save image: there is no chart to draw yet.';
  return message ? `Could not save image: ${message}` : 'Could not save image';
}

/** The chart as a PNG data address: drawn off-screen at twice its CSS size on white. */
export async function renderChartImage(): Promise<string> {
  const holder = document.createElement('div');
  holder.className = 'chart-image-holder';
  holder.setAttribute('aria-hidden', 'true');
  Object.assign(holder.style, { position: 'absolute', left: '-9999px', top: '0', width: '2000px' });
  document.body.appendChild(holder);
  try {
    await renderChartView(holder, { allRows: true });
    const chart = holder.querySelector<HTMLElement>('.chart-container');
    if (!chart) throw new Error(NO_CHART);
    return await chartToPng(chart);
  } finally {
    holder.remove();
  }
}

async function dataUrlToFile(dataUrl: string, fileName: string): Promise<File> {
  const blob = await (await fetch(dataUrl)).blob();
  return new File([blob], fileName, { type: IMAGE_TYPE });
}

function canShareFiles(): boolean {
  return typeof navigator.share === 'function' && typeof navigator.canShare === 'function';
}

/**
 * "Save Chart Image": shares the chart picture when the platform can share
 * files, else downloads it, and reports the outcome by toast. The button is
 * disabled and shows its loading state meanwhile.
 */
export async function exportChartImage(button: HTMLButtonElement): Promise<void> {
  button.disabled = true;
  button.classList.add('btn-loading');
  try {
    const dataUrl = await renderChartImage();
    const fileName = imageFileName(today());
    if (hostBridge()) {
      // Desktop program: the host's save dialog; saved is said once the file is written.
      if ((await saveFile(await dataUrlToFile(dataUrl, fileName), fileName, IMAGE_TYPE)) === 'saved')
        showToast('Chart image saved', 'success');
      return;
    }
    if (canShareFiles()) {
      const file = await dataUrlToFile(dataUrl, fileName);
      if (navigator.canShare({ files: [file] })) {
        await navigator.share({ files: [file] });
        showToast('Chart shared', 'success');
        return;
      }
    }
    const link = document.createElement('a');
    link.href = dataUrl;
    link.download = fileName;
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
    showToast('Chart image saved', 'success');
  } catch (error) {
    if (error instanceof Error && error.name === 'AbortError') return;
    console.error('Failed to export chart image', error);
    showToast(imageFailureText(error), 'error', 6000);
  } finally {
    button.disabled = false;
    button.classList.remove('btn-loading');
  }
}
