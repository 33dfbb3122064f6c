// @vitest-environment happy-dom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { DataTransfer } from './transfer';

afterEach(() => {
  vi.restoreAllMocks();
  for (const key of ['share', 'canShare'] as const) Reflect.deleteProperty(navigator, key);
});

function platform(share: (data: ShareData) => Promise<void>, canShare = true) {
  const shared = vi.fn(share);
  Object.defineProperty(navigator, 'share', { configurable: true, value: shared });
  Object.defineProperty(navigator, 'canShare', { configurable: true, value: () => canShare });
  const download = vi.spyOn(DataTransfer, 'downloadFile').mockImplementation(() => undefined);
  return { shared, download };
}

describe('shareOrDownload', () => {
  test('shares the file with its name as the title', async () => {
    const { shared, download } = platform(async () => undefined);
    expect(await DataTransfer.shareOrDownload('{}', 'creighton-backup-2025-03-03.json', 'application/json')).toBe(true);
    const data = shared.mock.calls[0]![0];
    expect(data.title).toBe('creighton-backup-2025-03-03.json');
    expect(data.files?.map((f) => [f.name, f.type])).toEqual([['creighton-backup-2025-03-03.json', 'application/json']]);
    expect(download).not.toHaveBeenCalled();
  });

  test.each([
    ['a cancelled share: false, nothing saved', async () => { throw new DOMException('cancelled', 'AbortError'); }, true, false, 0],
    ['a failing share: downloaded instead', async () => { throw new DOMException('no', 'NotAllowedError'); }, true, true, 1],
    ['a file the platform cannot share: downloaded', async () => undefined, false, true, 1],
  ])('%s', async (_name, share, canShare, result, downloads) => {
    const { download } = platform(share, canShare);
    expect(await DataTransfer.shareOrDownload('a,b', 'creighton-chart-2025-03-03.csv', 'text/csv')).toBe(result);
    expect(download).toHaveBeenCalledTimes(downloads);
  });

  test('no share facility: downloaded', async () => {
    const download = vi.spyOn(DataTransfer, 'downloadFile').mockImplementation(() => undefined);
    expect(await DataTransfer.shareOrDownload('a', 'f.csv', 'text/csv')).toBe(true);
    expect(download).toHaveBeenCalledWith('a', 'f.csv', 'text/csv');
  });
});

test('downloadFile: a link with the name, clicked, then gone; the address released later', async () => {
  vi.useFakeTimers();
  const revoke = vi.spyOn(URL, 'revokeObjectURL');
  const clicks: [string, string][] = [];
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    clicks.push([this.download, this.href.slice(0, 5)]);
  });
  DataTransfer.downloadFile('x', 'creighton-backup-2025-03-03.json', 'application/json');
  expect(clicks).toEqual([['creighton-backup-2025-03-03.json', 'blob:']]);
  expect(document.querySelectorAll('a')).toHaveLength(0);
  expect(revoke).not.toHaveBeenCalled();
  vi.advanceTimersByTime(60_000);
  expect(revoke).toHaveBeenCalledTimes(1);
  vi.useRealTimers();
});
