import { toPng } from 'html-to-image';
import { today } from '../core/dates';
import { IMAGE_TYPE, imageFileName } from '../data/transfer';
import { renderChartView } from './chart';
import { showToast } from './toast';

/** The chart as a PNG data address: drawn off-screen at twice its CSS size on white. */
export async function renderChartImage(): Promise<string> {
  const holder = document.createElement('div');
  holder.className = 'chart-image-holder';
  holder.setAttribute('aria-hidden', 'true');
  Object.assign(holder.style, { position: 'absolute', left: '-9999px', top: '0', width: '2000px' });
  document.body.appendChild(holder);
  try {
    await renderChartView(holder);
    const chart = holder.querySelector<HTMLElement>('.chart-container');
    if (!chart) throw new Error('No chart to export');
    return await toPng(chart, { pixelRatio: 2, backgroundColor: '#ffffff', cacheBust: true });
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
    showToast('Could not save image', 'error');
  } finally {
    button.disabled = false;
    button.classList.remove('btn-loading');
  }
}
