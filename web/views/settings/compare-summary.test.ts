import { describe, expect, test } from 'vitest';
import type { SyncDiff } from '../../account/sync';
import { compareSummary, summarizeDates } from './compare-summary';

const dates = (n: number) => Array.from({ length: n }, (_, i) => `2026-01-${String(i + 1).padStart(2, '0')}`);

describe('summarizeDates', () => {
  test.each([
    [0, ''],
    [1, '2026-01-01'],
    [12, dates(12).join(', ')],
    [13, `${dates(12).join(', ')}, +1 more`],
    [20, `${dates(12).join(', ')}, +8 more`],
  ])('%i dates', (n, text) => expect(summarizeDates(dates(n))).toBe(text));
});

describe('compareSummary', () => {
  const base: SyncDiff = {
    hasServerData: true,
    onlyLocal: [],
    onlyServer: [],
    changed: [],
    inSync: true,
    riskOfLocalLoss: false,
    localCount: 0,
    serverCount: 0,
    refused: 0,
  };
  test.each<
    [string, Partial<SyncDiff>, { text: string; groups: string[]; upload: boolean; download: boolean; asks: boolean; refused?: string }]
  >([
    [
      'in sync, nothing anywhere',
      {},
      { text: '✓ In sync. This device and your account both have 0 entries.', groups: [], upload: false, download: false, asks: false },
    ],
    [
      'in sync, one entry',
      { localCount: 1, serverCount: 1 },
      { text: '✓ In sync. This device and your account both have 1 entry.', groups: [], upload: false, download: false, asks: false },
    ],
    [
      'no server copy',
      { hasServerData: false, inSync: false, onlyLocal: dates(2), localCount: 2, riskOfLocalLoss: true },
      {
        text: 'Your account has no backup yet. This device has 2 entries that aren’t backed up.',
        groups: [],
        upload: true,
        download: false,
        asks: false,
      },
    ],
    [
      'only on the server',
      { inSync: false, onlyServer: dates(3), serverCount: 3 },
      { text: 'This device: 0 • Server: 3', groups: ['3 day(s) only on the server'], upload: false, download: true, asks: false },
    ],
    [
      'records of the copy refused are told',
      { localCount: 1, serverCount: 1, refused: 2 },
      {
        text: '✓ In sync. This device and your account both have 1 entry.',
        groups: [],
        upload: false,
        download: false,
        asks: false,
        refused: '2 records in your account’s copy could not be read and are left out.',
      },
    ],
    [
      'all three kinds',
      { inSync: false, onlyLocal: dates(1), changed: dates(2), onlyServer: dates(4), localCount: 3, serverCount: 6 },
      {
        text: 'This device: 3 • Server: 6',
        groups: ['1 day(s) only on this device', '2 day(s) with different values', '4 day(s) only on the server'],
        upload: true,
        download: true,
        asks: true,
      },
    ],
  ])('%s', (_name, change, expected) => {
    const summary = compareSummary({ ...base, ...change });
    expect({
      text: summary.text,
      groups: summary.groups.map((g) => g.label),
      upload: summary.offerUpload,
      download: summary.offerDownload,
      asks: summary.downloadAsks,
      ...(summary.refused ? { refused: summary.refused } : {}),
    }).toEqual(expected);
  });
});
