import { today } from '../../core/dates';
import { t } from '../../core/i18n';
import { saveFile } from '../../data/file-save';
import { hostBridge } from '../../data/host-bridge';
import { IMAGE_TYPE, ZIP_TYPE, imageFileName, pictureZipFileName } from '../../data/transfer';
import { zipStored } from '../../data/zip';
import { makeChartPicture, PICTURE_TEXTS, type PicturePage } from './chart-picture';
import { showToast } from '../shell/toast';

/** The toast for a failed image: what went wrong, in her words where the cause is known. */
export function imageFailureText(error: unknown): string {
  const message = error instanceof Error ? error.message : '';
  if (message === PICTURE_TEXTS.noChart) return t('chart.imageNoChart');
  return message ? t('chart.imageFailedBecause', { reason: message }) : t('chart.imageFailed');
}

/** "creighton-chart-2025-03-02-2.png": the name of page `n` inside the zip. */
function pageFileName(date: string, n: number): string {
  return imageFileName(date).replace(/\.png$/, `-${n}.png`);
}

/** The file to offer: the one page as a PNG, or every page in a zip of PNGs. */
export async function pictureFile(pages: readonly PicturePage[], date = today()): Promise<{ content: Blob; name: string; type: string }> {
  const only = pages.length === 1 ? pages[0] : undefined;
  if (only) return { content: only.blob, name: imageFileName(date), type: IMAGE_TYPE };
  const entries = await Promise.all(
    pages.map(async (page, i) => ({ name: pageFileName(date, i + 1), data: new Uint8Array(await page.blob.arrayBuffer()) })),
  );
  return { content: new Blob([zipStored(entries)], { type: ZIP_TYPE }), name: pictureZipFileName(date), type: ZIP_TYPE };
}

/**
 * "Save Chart Image": draws the chart picture and offers it through the
 * save path (the desktop program's save dialog, else share or download);
 * the outcome is said by toast. The button is disabled and shows its
 * loading state meanwhile. The time taken is left as a "chart-picture"
 * performance measure.
 */
export async function exportChartImage(button: HTMLButtonElement): Promise<void> {
  button.disabled = true;
  button.classList.add('btn-loading');
  try {
    const start = performance.now();
    const pages = await makeChartPicture();
    const file = await pictureFile(pages);
    performance.measure('chart-picture', {
      start,
      detail: { pages: pages.length, bytes: file.content.size, pixels: pages.reduce((sum, p) => sum + p.width * p.height, 0) },
    });
    const result = await saveFile(file.content, file.name, file.type);
    if (result === 'cancelled') return;
    // Outside the desktop program a "saved" file was shared.
    const shared = result === 'saved' && !hostBridge();
    showToast(t(shared ? 'chart.imageShared' : pages.length === 1 ? 'chart.imageSaved' : 'chart.imagesSaved'), 'success');
  } catch (error) {
    console.error('Failed to export chart image', error);
    showToast(imageFailureText(error), 'error', 6000);
  } finally {
    button.disabled = false;
    button.classList.remove('btn-loading');
  }
}
