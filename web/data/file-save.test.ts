// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { downloadFile, saveBackupDocument, saveFile } from './file-save';
import { storedKeys } from './storage';
import { ChartTransfer } from './transfer';

let clicks: [string, string][] = [];

beforeEach(() => {
  clicks = [];
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    clicks.push([this.download, this.href.slice(0, 5)]);
  });
});

afterEach(() => {
  vi.restoreAllMocks();
  for (const key of ['share', 'canShare'] as const) Reflect.deleteProperty(navigator, key);
  Reflect.deleteProperty(window, '__TESSARY__');
  localStorage.clear();
});

function platform(share: (data: ShareData) => Promise<void>, canShare = true) {
  const shared = vi.fn(share);
  Object.defineProperty(navigator, 'share', { configurable: true, value: shared });
  Object.defineProperty(navigator, 'canShare', { configurable: true, value: () => canShare });
  return shared;
}

function desktop(answer: (args: Record<string, unknown>) => Promise<unknown>) {
  const hostInvoke = vi.fn((_command: string, args: Record<string, unknown> = {}) => answer(args));
  Object.defineProperty(window, '__TESSARY__', { configurable: true, value: { hostInvoke } });
  return hostInvoke;
}

describe('saveFile in a browser', () => {
  test('shares the file with its name as the title', async () => {
    const shared = platform(async () => undefined);
    expect(await saveFile('{}', 'creighton-backup-2025-03-03.json', 'application/json')).toBe('saved');
    const data = shared.mock.calls[0]![0];
    expect(data.title).toBe('creighton-backup-2025-03-03.json');
    expect(data.files?.map((f) => [f.name, f.type])).toEqual([['creighton-backup-2025-03-03.json', 'application/json']]);
    expect(clicks).toEqual([]);
  });

  test.each([
    [
      'a cancelled share: nothing saved',
      async () => {
        throw new DOMException('cancelled', 'AbortError');
      },
      true,
      'cancelled',
      0,
    ],
    [
      'a failing share: downloaded instead',
      async () => {
        throw new DOMException('no', 'NotAllowedError');
      },
      true,
      'downloaded',
      1,
    ],
    ['a file the platform cannot share: downloaded', async () => undefined, false, 'downloaded', 1],
  ])('%s', async (_name, share, canShare, result, downloads) => {
    platform(share, canShare);
    expect(await saveFile('a,b', 'creighton-chart-2025-03-03.csv', 'text/csv')).toBe(result);
    expect(clicks).toHaveLength(downloads);
  });

  test('no share facility: downloaded under its name', async () => {
    expect(await saveFile('a', 'f.csv', 'text/csv')).toBe('downloaded');
    expect(clicks).toEqual([['f.csv', 'blob:']]);
  });
});

describe('saveFile in the desktop program', () => {
  test.each([
    ['written', async () => ({ status: 'saved', name: 'x.json' }), 'saved'],
    ['dialog cancelled', async () => ({ status: 'cancelled' }), 'cancelled'],
  ])('%s: the host says so', async (_name, answer, result) => {
    platform(async () => undefined);
    const invoke = desktop(answer);
    expect(await saveFile('{"a":1}', 'creighton-backup-2025-03-03.json', 'application/json')).toBe(result);
    expect(invoke).toHaveBeenCalledWith('save_file', { name: 'creighton-backup-2025-03-03.json', content: '{"a":1}' });
    // Neither the share sheet nor a browser download.
    expect(vi.mocked(navigator.share)).not.toHaveBeenCalled();
    expect(clicks).toEqual([]);
  });

  test.each([
    [
      'a refused write rejects with its reason',
      async () => {
        throw new Error('Cannot write in /sys: Permission denied');
      },
      'Cannot write in /sys: Permission denied',
    ],
    ['an answer that is no outcome is no save', async () => null, 'The file was not saved.'],
  ])('%s', async (_name, answer, message) => {
    desktop(answer);
    await expect(saveFile('x', 'f.csv', 'text/csv')).rejects.toThrow(message);
  });

  test('bytes travel as base64', async () => {
    const invoke = desktop(async () => ({ status: 'saved' }));
    await saveFile(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0xff]), 'chart.png', 'image/png');
    expect(invoke.mock.calls[0]![1]).toEqual({ name: 'chart.png', content: 'iVBOR/8=', encoding: 'base64' });
  });
});

test('a backup that was saved is noted as the last backup time; a cancelled one is not', async () => {
  desktop(async () => ({ status: 'cancelled' }));
  expect(await saveBackupDocument('{}')).toBe('cancelled');
  expect(storedKeys.lastBackupTime.get()).toBeUndefined();
  desktop(async () => ({ status: 'saved' }));
  expect(await saveBackupDocument('{}')).toBe('saved');
  expect(Date.parse(storedKeys.lastBackupTime.get() ?? '')).toBeGreaterThan(Date.now() - 60_000);
});

test('ChartTransfer keeps its yes/no: false only when she cancelled', async () => {
  desktop(async () => ({ status: 'cancelled' }));
  expect(await ChartTransfer.shareOrDownload('a', 'f.csv', 'text/csv')).toBe(false);
  expect(await saveFile('a', 'f.csv', 'text/csv')).toBe('cancelled');
  Reflect.deleteProperty(window, '__TESSARY__');
  expect(await ChartTransfer.shareOrDownload('a', 'f.csv', 'text/csv')).toBe(true);
});

test('downloadFile: a link with the name, clicked, then gone; the address released later', async () => {
  vi.useFakeTimers();
  const revoke = vi.spyOn(URL, 'revokeObjectURL');
  downloadFile('x', 'creighton-backup-2025-03-03.json', 'application/json');
  expect(clicks).toEqual([['creighton-backup-2025-03-03.json', 'blob:']]);
  expect(document.querySelectorAll('a')).toHaveLength(0);
  expect(revoke).not.toHaveBeenCalled();
  vi.advanceTimersByTime(60_000);
  expect(revoke).toHaveBeenCalledTimes(1);
  vi.useRealTimers();
});
