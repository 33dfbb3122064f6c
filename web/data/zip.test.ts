import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { crc32, zipStored } from './zip';

const bytes = (text: string): Uint8Array => new TextEncoder().encode(text);

describe('crc32', () => {
  test.each([
    ['', 0x00000000],
    ['a', 0xe8b7be43],
    ['123456789', 0xcbf43926],
    ['The quick brown fox jumps over the lazy dog', 0x414fa339],
  ])('%j', (text, expected) => {
    expect(crc32(bytes(text))).toBe(expected);
  });
});

describe('zipStored', () => {
  test('unzip lists and checks every entry, names and contents intact', () => {
    const dir = mkdtempSync(join(tmpdir(), 'zip-test-'));
    try {
      const big = new Uint8Array(300_000).map((_, i) => (i * 7919) & 0xff);
      const entries = [
        { name: 'page-1.png', data: big },
        { name: 'page-2.png', data: bytes('second') },
        { name: 'leer.txt', data: new Uint8Array(0) },
        { name: 'größe.txt', data: bytes('ü') },
      ];
      const file = join(dir, 'a.zip');
      writeFileSync(file, zipStored(entries, new Date(2025, 2, 2, 10, 30, 44)));
      expect(execFileSync('unzip', ['-tq', file]).toString()).toContain('No errors detected');
      // Python's reader for the names (the UTF-8 flag) and times.
      const script =
        'import sys, json, zipfile; print(json.dumps([[i.filename, i.date_time, i.file_size] for i in zipfile.ZipFile(sys.argv[1]).infolist()]))';
      const listed = JSON.parse(execFileSync('python3', ['-c', script, file]).toString()) as unknown[];
      expect(listed).toEqual(entries.map((e) => [e.name, [2025, 3, 2, 10, 30, 44], e.data.length]));
      expect(Buffer.from(execFileSync('unzip', ['-p', file, 'page-1.png'])).equals(Buffer.from(big))).toBe(true);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('an empty archive is the end record alone', () => {
    const out = zipStored([]);
    expect([...out]).toEqual([0x50, 0x4b, 0x05, 0x06, ...new Array<number>(18).fill(0)]);
  });
});
