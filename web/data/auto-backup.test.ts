import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { today } from '../core/dates';
import { AutoBackups } from './auto-backup';
import { db } from './db';
import { storedKeys } from './storage';

type Answer = (args: Record<string, unknown>) => unknown;

/** A host bridge answering each command from `answers`; an unknown command rejects as the host does. */
function desktop(answers: Record<string, Answer>) {
  const calls: [string, Record<string, unknown>][] = [];
  const hostInvoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    calls.push([command, args]);
    const answer = answers[command];
    if (!answer) throw new Error(`unknown command: ${command}`);
    return answer(args);
  });
  vi.stubGlobal('__TESSARY__', { hostInvoke });
  return calls;
}

const storage = new Map<string, string>();
beforeEach(async () => {
  storage.clear();
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => storage.get(k) ?? null,
    setItem: (k: string, v: string) => void storage.set(k, v),
    removeItem: (k: string) => void storage.delete(k),
  });
  await db.observations.clear();
});
afterEach(() => vi.unstubAllGlobals());

const listing = (dates: string[]) => () => ({
  folder: '/home/her/Documents/Tessary backups',
  backups: dates.map((date) => ({ name: `tessary-backup-${date}.json`, date, size: 10 })),
});

test('outside the desktop program nothing runs', async () => {
  expect(AutoBackups.available()).toBe(false);
  expect(await AutoBackups.run()).toBe('unavailable');
});

test.each([
  ['no days recorded: no backup of an empty chart', false, [], 'empty', []],
  ['the day has its backup: no document made', true, [today()], 'done-today', ['backup_status']],
  ['a new day: the document goes to the host', true, ['2020-01-01'], 'written', ['backup_status', 'backup_write']],
])('%s', async (_name, recorded, dates, outcome, commands) => {
  if (recorded) await db.observations.add({ date: '2026-03-02', notes: 'kept' } as never);
  const calls = desktop({ backup_status: listing(dates as string[]), backup_write: () => ({ status: 'written' }) });
  expect(await AutoBackups.run()).toBe(outcome);
  expect(calls.map(([command]) => command)).toEqual(commands);
  if (outcome === 'written') {
    const doc = JSON.parse(String(calls[1]![1].content)) as { observations: { notes: string }[] };
    expect(doc.observations.map((o) => o.notes)).toEqual(['kept']);
    expect(storedKeys.lastBackupTime.get()).toBeDefined();
  } else {
    expect(storedKeys.lastBackupTime.get()).toBeUndefined();
  }
});

test('a failed write is kept for Settings to show until a run succeeds', async () => {
  await db.observations.add({ date: '2026-03-02' } as never);
  desktop({
    backup_status: listing([]),
    backup_write: () => {
      throw new Error('Cannot write in /media/usb: Read-only file system');
    },
  });
  await expect(AutoBackups.run()).rejects.toThrow('Read-only file system');
  expect(AutoBackups.lastFailure()).toBe('Cannot write in /media/usb: Read-only file system');
  expect(storedKeys.lastBackupTime.get()).toBeUndefined();
  desktop({ backup_status: listing([]), backup_write: () => ({ status: 'unchanged' }) });
  expect(await AutoBackups.run()).toBe('unchanged');
  expect(AutoBackups.lastFailure()).toBeUndefined();
});

test('status keeps only well-formed entries; read hands back the text', async () => {
  desktop({
    backup_status: () => ({
      folder: '/f',
      backups: [{ name: 'tessary-backup-2026-03-02.json', date: '2026-03-02', size: 5 }, { name: 7 }, null],
    }),
    backup_read: (args) => ({ name: args.name, content: '{"version":1}' }),
  });
  expect(await AutoBackups.status()).toEqual({
    folder: '/f',
    backups: [{ name: 'tessary-backup-2026-03-02.json', date: '2026-03-02', size: 5 }],
  });
  expect(await AutoBackups.read('tessary-backup-2026-03-02.json')).toBe('{"version":1}');
});
