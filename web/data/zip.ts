/**
 * A zip archive of stored (uncompressed) entries: enough for files that are
 * compressed already, such as PNG pictures. No ZIP64, so at most 65 535
 * entries and 4 GiB in all.
 */

export interface ZipEntry {
  /** Path inside the archive, written as UTF-8. */
  name: string;
  data: Uint8Array;
}

let crcTable: Uint32Array | undefined;

function table(): Uint32Array {
  if (crcTable) return crcTable;
  crcTable = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable[n] = c >>> 0;
  }
  return crcTable;
}

/** CRC-32 (IEEE 802.3, as zip and PNG use it). */
export function crc32(data: Uint8Array): number {
  const t = table();
  let c = 0xffffffff;
  for (let i = 0; i < data.length; i++) c = t[(c ^ data[i]!) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** DOS date and time fields of a local time (2-second steps, from 1980). */
function dosTime(when: Date): { date: number; time: number } {
  const year = Math.max(1980, when.getFullYear());
  return {
    date: ((year - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate(),
    time: (when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1),
  };
}

const LOCAL_HEADER = 30;
const CENTRAL_HEADER = 46;
const END_RECORD = 22;
/** General purpose flag bit 11: names are UTF-8. */
const UTF8_NAMES = 0x0800;

/** The archive's bytes: local headers with the data, the central directory, the end record. */
export function zipStored(entries: readonly ZipEntry[], when: Date = new Date()): Uint8Array<ArrayBuffer> {
  if (entries.length > 0xffff) throw new RangeError('Too many files for one zip archive');
  const encoder = new TextEncoder();
  const { date, time } = dosTime(when);
  const names = entries.map((e) => encoder.encode(e.name));
  const crcs = entries.map((e) => crc32(e.data));
  let size = END_RECORD;
  entries.forEach((e, i) => (size += LOCAL_HEADER + CENTRAL_HEADER + 2 * names[i]!.length + e.data.length));
  if (size > 0xffffffff) throw new RangeError('The files are too large for one zip archive');
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  const offsets: number[] = [];
  let at = 0;
  const common = (p: number, i: number): void => {
    view.setUint16(p, 20, true); // version needed: 2.0
    view.setUint16(p + 2, UTF8_NAMES, true);
    view.setUint16(p + 4, 0, true); // stored
    view.setUint16(p + 6, time, true);
    view.setUint16(p + 8, date, true);
    view.setUint32(p + 10, crcs[i]!, true);
    view.setUint32(p + 14, entries[i]!.data.length, true);
    view.setUint32(p + 18, entries[i]!.data.length, true);
    view.setUint16(p + 22, names[i]!.length, true);
    view.setUint16(p + 24, 0, true); // no extra field
  };
  entries.forEach((e, i) => {
    offsets.push(at);
    view.setUint32(at, 0x04034b50, true);
    common(at + 4, i);
    out.set(names[i]!, at + LOCAL_HEADER);
    out.set(e.data, at + LOCAL_HEADER + names[i]!.length);
    at += LOCAL_HEADER + names[i]!.length + e.data.length;
  });
  const directory = at;
  entries.forEach((_, i) => {
    view.setUint32(at, 0x02014b50, true);
    view.setUint16(at + 4, 20, true); // made by: 2.0, MS-DOS attributes
    common(at + 6, i);
    // comment length, disk number, internal and external attributes: zero
    view.setUint32(at + 42, offsets[i]!, true);
    out.set(names[i]!, at + CENTRAL_HEADER);
    at += CENTRAL_HEADER + names[i]!.length;
  });
  view.setUint32(at, 0x06054b50, true);
  view.setUint16(at + 8, entries.length, true);
  view.setUint16(at + 10, entries.length, true);
  view.setUint32(at + 12, at - directory, true);
  view.setUint32(at + 16, directory, true);
  return out;
}
