import { t } from '../core/i18n';
import { hostBridge, hostErrorText } from './host-bridge';
import { storedKeys } from './storage';
import { BACKUP_TYPE, CSV_TYPE, backupFileName, csvFileName } from './transfer-format';

/**
 * Files leaving the app. In the desktop program the host shows its save
 * dialog and writes the file itself, so the page learns whether it was
 * written; in a browser the file is shared or downloaded.
 */

/**
 * What became of a file offered to her: written or shared ("saved"), handed
 * to the browser as a download, whose outcome the page cannot see
 * ("downloaded"), or she cancelled.
 */
export type SaveResult = 'saved' | 'downloaded' | 'cancelled';

/**
 * How long a download's temporary address is kept. WebKit reads a blob
 * address only once the download has started (after the click returns), so
 * releasing it at once can fail the download there.
 */
const RELEASE_DELAY_MS = 60_000;

const isAbort = (error: unknown): boolean => error instanceof Error && error.name === 'AbortError';

/** Offers the content as a browser download named `fileName`. */
export function downloadFile(content: BlobPart, fileName: string, type: string): void {
  // A link click is a browser's only way to hand over a file: the one DOM use in the stores.
  /* eslint-disable no-restricted-globals */
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.appendChild(link);
  /* eslint-enable no-restricted-globals */
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), RELEASE_DELAY_MS);
  }
}

async function base64Of(content: Blob): Promise<string> {
  const bytes = new Uint8Array(await content.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/**
 * The desktop program: the host's save dialog, and the file written there
 * (atomically). A failed write rejects with the host's reason.
 */
async function saveThroughHost(
  bridge: NonNullable<ReturnType<typeof hostBridge>>,
  content: BlobPart,
  fileName: string,
  type: string,
): Promise<SaveResult> {
  const args =
    typeof content === 'string'
      ? { name: fileName, content }
      : { name: fileName, content: await base64Of(new Blob([content], { type })), encoding: 'base64' };
  let answer: unknown;
  try {
    answer = await bridge.hostInvoke('save_file', args);
  } catch (error) {
    throw new Error(hostErrorText(error), { cause: error });
  }
  const status = (answer as { status?: unknown } | null)?.status;
  if (status === 'saved') return 'saved';
  if (status === 'cancelled') return 'cancelled';
  throw new Error(t('data.fileNotSaved'));
}

/**
 * Saves the file where she chooses. Desktop program: "saved" only once the
 * file is written, "cancelled" when she closed the dialog, a rejection with
 * the reason when the write failed. Browser: shared when the platform can
 * share files ("cancelled" when she cancelled the sheet), else downloaded.
 */
export async function saveFile(content: BlobPart, fileName: string, type: string): Promise<SaveResult> {
  const bridge = hostBridge();
  if (bridge) return saveThroughHost(bridge, content, fileName, type);
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  if (nav && typeof nav.share === 'function' && typeof nav.canShare === 'function') {
    try {
      const file = new File([content], fileName, { type });
      if (nav.canShare({ files: [file] })) {
        await nav.share({ files: [file], title: fileName });
        return 'saved';
      }
    } catch (error) {
      if (isAbort(error)) return 'cancelled';
    }
  }
  downloadFile(content, fileName, type);
  return 'downloaded';
}

/** `saveFile` as a yes/no: false only when she cancelled. */
export async function shareOrDownload(content: BlobPart, fileName: string, type: string): Promise<boolean> {
  return (await saveFile(content, fileName, type)) !== 'cancelled';
}

/**
 * Saves a backup document under its dated name. A save (or a browser
 * download, which is all a browser tells) is remembered as the last backup time.
 */
export async function saveBackupDocument(json: string, now = new Date()): Promise<SaveResult> {
  const result = await saveFile(json, backupFileName(now), BACKUP_TYPE);
  if (result !== 'cancelled') storedKeys.lastBackupTime.set(new Date().toISOString());
  return result;
}

/** Saves the chart CSV under its dated name. */
export async function saveChartCsv(csv: string, now = new Date()): Promise<SaveResult> {
  return saveFile(csv, csvFileName(now), CSV_TYPE);
}
