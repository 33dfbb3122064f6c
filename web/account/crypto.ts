/**
 * End-to-end encryption: the account key derived from the password, the
 * share keys, and the sealed text form "IV:tag:ciphertext" (three base64
 * fields, tag before ciphertext) of everything that leaves the device.
 *
 * Runs on the platform's WebCrypto, in the page and in Node alike. The
 * viewer page uses only `decryptWithKey`.
 */
import { t } from '../core/i18n';
import { storedKeys } from '../data/storage';
import { base64ToBytes, bytesToBase64 } from './base64';

/** Sealed text: base64(IV) ":" base64(tag) ":" base64(ciphertext). */
export type EncryptedText = string;

export const PBKDF2_ITERATIONS = 600_000;
const KEY_BYTES = 32;
const IV_BYTES = 12;
const TAG_BYTES = 16;

const subtle = (): SubtleCrypto => globalThis.crypto.subtle;
const encoder = new TextEncoder();
// fatal: bytes that are not UTF-8 fail instead of turning into U+FFFD.
const decoder = new TextDecoder('utf-8', { fatal: true });

let heldKey: CryptoKey | undefined;

function randomBytes(count: number): Uint8Array<ArrayBuffer> {
  return globalThis.crypto.getRandomValues(new Uint8Array(count));
}

/** Imports 32 raw bytes as an AES-256-GCM key; any other length is refused, never silently weakened. */
async function importRawKey(bytes: Uint8Array<ArrayBuffer>, usages: KeyUsage[]): Promise<CryptoKey> {
  if (bytes.length !== KEY_BYTES) throw new Error(`Encryption key must be ${KEY_BYTES} bytes (got ${bytes.length})`);
  return subtle().importKey('raw', bytes, { name: 'AES-GCM' }, false, usages);
}

/** The 32 key bytes PBKDF2-HMAC-SHA-256 gives for the password's UTF-8 bytes and the salt. */
export async function deriveKeyBytes(
  password: string,
  salt: Uint8Array<ArrayBuffer>,
  iterations = PBKDF2_ITERATIONS,
): Promise<Uint8Array<ArrayBuffer>> {
  const material = await subtle().importKey('raw', encoder.encode(password), 'PBKDF2', false, ['deriveBits']);
  const bits = await subtle().deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations }, material, KEY_BYTES * 8);
  return new Uint8Array(bits);
}

async function seal(text: string, key: CryptoKey): Promise<EncryptedText> {
  const iv = randomBytes(IV_BYTES);
  const sealed = new Uint8Array(await subtle().encrypt({ name: 'AES-GCM', iv, tagLength: TAG_BYTES * 8 }, key, encoder.encode(text)));
  const cut = sealed.length - TAG_BYTES;
  return `${bytesToBase64(iv)}:${bytesToBase64(sealed.subarray(cut))}:${bytesToBase64(sealed.subarray(0, cut))}`;
}

async function open(sealedText: EncryptedText, key: CryptoKey): Promise<string> {
  const fields = typeof sealedText === 'string' ? sealedText.split(':') : [];
  if (fields.length !== 3) throw new Error(t('account.badSealedFormat'));
  const [iv, tag, body] = fields.map(base64ToBytes) as [Uint8Array<ArrayBuffer>, Uint8Array<ArrayBuffer>, Uint8Array<ArrayBuffer>];
  const joined = new Uint8Array(body.length + tag.length);
  joined.set(body);
  joined.set(tag, body.length);
  const plain = await subtle().decrypt({ name: 'AES-GCM', iv, tagLength: TAG_BYTES * 8 }, key, joined);
  return decoder.decode(plain);
}

export const CryptoService = {
  /**
   * Derives the account key from the password exactly as typed and the
   * account's salt (base64), then stores and holds it. A salt that does not
   * decode stores nothing.
   */
  async deriveAndStoreKey(password: string, salt: string): Promise<void> {
    const bytes = await deriveKeyBytes(password, base64ToBytes(salt));
    const key = await importRawKey(bytes, ['encrypt', 'decrypt']);
    storedKeys.e2eKey.set(bytesToBase64(bytes));
    heldKey = key;
  },

  /** The held key, else the stored one imported and held; a stored value that cannot be imported is removed. */
  async getKey(): Promise<CryptoKey | undefined> {
    if (heldKey) return heldKey;
    const stored = storedKeys.e2eKey.get();
    if (!stored) return undefined;
    try {
      heldKey = await importRawKey(base64ToBytes(stored), ['encrypt', 'decrypt']);
      return heldKey;
    } catch {
      storedKeys.e2eKey.set(undefined);
      return undefined;
    }
  },

  clearKey(): void {
    heldKey = undefined;
    storedKeys.e2eKey.set(undefined);
  },

  /** A key is held or stored; a stored value is not checked until first use. */
  hasKey(): boolean {
    return heldKey !== undefined || storedKeys.e2eKey.get() !== undefined;
  },

  async encrypt(text: string): Promise<EncryptedText> {
    const key = await CryptoService.getKey();
    if (!key) throw new Error(t('account.noKey'));
    return seal(text, key);
  },

  async decrypt(sealedText: EncryptedText): Promise<string> {
    const key = await CryptoService.getKey();
    if (!key) throw new Error(t('account.noKey'));
    return open(sealedText, key);
  },

  /** 32 fresh random bytes as base64 (44 characters); nothing is stored. */
  generateShareKey(): string {
    return bytesToBase64(randomBytes(KEY_BYTES));
  },

  async encryptWithKey(text: string, keyBase64: string): Promise<EncryptedText> {
    return seal(text, await importRawKey(base64ToBytes(keyBase64), ['encrypt']));
  },

  /** The key is decoded and imported before the sealed text is looked at. */
  async decryptWithKey(sealedText: EncryptedText, keyBase64: string): Promise<string> {
    return open(sealedText, await importRawKey(base64ToBytes(keyBase64), ['decrypt']));
  },
};
