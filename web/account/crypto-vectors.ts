/**
 * Test support: fixed inputs and what Node's own crypto makes of them, for
 * the known-answer and interoperability checks of CryptoService in Node and
 * in the browser. Only tests import this file.
 */
import { createCipheriv, createDecipheriv, pbkdf2Sync } from 'node:crypto';

export const PASSWORD = 'correct horse battery staple – ü 🔑';
/** 16 bytes, base64, as the service hands out salts. */
export const SALT = 'c2FsdHNhbHRzYWx0c2FsdA==';
export const IV = Buffer.from('000102030405060708090a0b', 'hex');
export const PLAINTEXT = JSON.stringify({ observations: [{ date: '2025-03-01', notes: 'Grüße ✓ 🌱' }], cycles: [], settings: null });

export interface NodeVectors {
  /** Hex of the 32 key bytes from pbkdf2Sync(PASSWORD, SALT, 600000, SHA-256). */
  keyHex: string;
  keyBase64: string;
  /** PLAINTEXT sealed by Node with the key and IV, in the "IV:tag:ciphertext" form. */
  sealed: string;
}

let cached: NodeVectors | undefined;

export function nodeVectors(): NodeVectors {
  if (cached) return cached;
  const key = pbkdf2Sync(Buffer.from(PASSWORD, 'utf8'), Buffer.from(SALT, 'base64'), 600_000, 32, 'sha256');
  const cipher = createCipheriv('aes-256-gcm', key, IV);
  const body = Buffer.concat([cipher.update(PLAINTEXT, 'utf8'), cipher.final()]);
  const sealed = [IV, cipher.getAuthTag(), body].map((b) => b.toString('base64')).join(':');
  cached = { keyHex: key.toString('hex'), keyBase64: key.toString('base64'), sealed };
  return cached;
}

/** Opens an "IV:tag:ciphertext" text with Node's crypto. */
export function nodeOpen(sealed: string, keyBase64: string): string {
  const [iv, tag, body] = sealed.split(':').map((f) => Buffer.from(f, 'base64')) as [Buffer, Buffer, Buffer];
  const decipher = createDecipheriv('aes-256-gcm', Buffer.from(keyBase64, 'base64'), iv);
  decipher.setAuthTag(tag);
  return Buffer.concat([decipher.update(body), decipher.final()]).toString('utf8');
}

/**
 * Every variant of the sealed text with one bit flipped in one decoded byte of
 * one field, re-encoded: each must be refused by the cipher.
 */
export function tamperedVariants(sealed: string): { field: number; byte: number; text: string }[] {
  const fields = sealed.split(':').map((f) => Buffer.from(f, 'base64'));
  const out: { field: number; byte: number; text: string }[] = [];
  fields.forEach((bytes, field) => {
    for (let byte = 0; byte < bytes.length; byte++) {
      const copy = fields.map((b) => Buffer.from(b));
      copy[field]![byte]! ^= 1 << (byte % 8);
      out.push({ field, byte, text: copy.map((b) => b.toString('base64')).join(':') });
    }
  });
  return out;
}
