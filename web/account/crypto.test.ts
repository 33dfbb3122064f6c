import { execFileSync } from 'node:child_process';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { base64ToBytes, bytesToBase64 } from './base64';
import { CryptoService, deriveKeyBytes } from './crypto';
import { IV, nodeOpen, nodeVectors, PASSWORD, PLAINTEXT, SALT, tamperedVariants } from './crypto-vectors';
import { installMemoryStorage, type MemoryStorage } from '../data/test-storage';

let local: MemoryStorage;
beforeEach(() => {
  ({ local } = installMemoryStorage());
  CryptoService.clearKey();
});
afterEach(() => vi.unstubAllGlobals());

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex');
const errorOf = async (work: Promise<unknown>): Promise<Error> => {
  try {
    await work;
  } catch (error) {
    return error as Error;
  }
  throw new Error('expected a failure');
};

describe('key derivation agrees with Node and OpenSSL', () => {
  test('the same 32 bytes from pbkdf2Sync, openssl kdf and the stored key', async () => {
    const { keyHex } = nodeVectors();
    const openssl = execFileSync(
      'openssl',
      [
        'kdf',
        '-keylen',
        '32',
        '-kdfopt',
        'digest:SHA256',
        '-kdfopt',
        `hexpass:${Buffer.from(PASSWORD).toString('hex')}`,
        '-kdfopt',
        `hexsalt:${Buffer.from(SALT, 'base64').toString('hex')}`,
        '-kdfopt',
        'iter:600000',
        'PBKDF2',
      ],
      { encoding: 'utf8' },
    )
      .trim()
      .replace(/:/g, '')
      .toLowerCase();
    expect(openssl).toBe(keyHex);

    await CryptoService.deriveAndStoreKey(PASSWORD, SALT);
    const stored = local.getItem('e2eKey')!;
    expect(stored).toHaveLength(44);
    expect(hex(base64ToBytes(stored))).toBe(keyHex);
  });

  test('the password is used exactly as typed', async () => {
    const salt = base64ToBytes(SALT);
    const few = 1000; // the rule under test is the input, not the cost
    const base = hex(await deriveKeyBytes('secret', salt, few));
    for (const variant of [' secret', 'secret ', 'Secret', 'secre\u0301t'.normalize('NFC')]) {
      expect(hex(await deriveKeyBytes(variant, salt, few))).not.toBe(base);
    }
    // Precomposed and decomposed forms are different bytes, hence different keys.
    expect(hex(await deriveKeyBytes('\u00e9', salt, few))).not.toBe(hex(await deriveKeyBytes('e\u0301', salt, few)));
  });

  test('a salt that is not base64 fails and stores nothing', async () => {
    await expect(CryptoService.deriveAndStoreKey(PASSWORD, 'not base64!')).rejects.toThrow();
    expect(local.getItem('e2eKey')).toBeNull();
    expect(CryptoService.hasKey()).toBe(false);
  });
});

describe('sealed texts travel between Node and CryptoService', () => {
  test('a text sealed by Node opens; one sealed here opens in Node', async () => {
    const { sealed, keyBase64 } = nodeVectors();
    // The form is IV:tag:ciphertext with the tag first.
    const [iv, tag, body] = sealed.split(':');
    expect(iv).toBe(IV.toString('base64'));
    expect(tag).toHaveLength(24);
    expect(base64ToBytes(body!).length).toBe(Buffer.byteLength(PLAINTEXT));

    expect(await CryptoService.decryptWithKey(sealed, keyBase64)).toBe(PLAINTEXT);
    local.setItem('e2eKey', keyBase64);
    expect(await CryptoService.decrypt(sealed)).toBe(PLAINTEXT);

    const mine = await CryptoService.encrypt(PLAINTEXT);
    expect(nodeOpen(mine, keyBase64)).toBe(PLAINTEXT);
    const shared = await CryptoService.encryptWithKey(PLAINTEXT, keyBase64);
    expect(nodeOpen(shared, keyBase64)).toBe(PLAINTEXT);
  });

  test('every flipped bit in any byte of IV, tag or ciphertext is refused by the cipher', async () => {
    const { sealed, keyBase64 } = nodeVectors();
    for (const { field, byte, text } of tamperedVariants(sealed)) {
      const error = await errorOf(CryptoService.decryptWithKey(text, keyBase64));
      expect(error.name, `field ${field} byte ${byte}`).toBe('OperationError');
    }
  });

  test('fresh IV per sealing; the empty text; sizes of the fields', async () => {
    const key = CryptoService.generateShareKey();
    const a = await CryptoService.encryptWithKey('same', key);
    const b = await CryptoService.encryptWithKey('same', key);
    expect(a).not.toBe(b);
    expect(await CryptoService.decryptWithKey(a, key)).toBe('same');
    expect(await CryptoService.decryptWithKey(b, key)).toBe('same');

    const empty = await CryptoService.encryptWithKey('', key);
    const [iv, tag, body] = empty.split(':');
    expect([iv!.length, tag!.length, body]).toEqual([16, 24, '']);
    expect(await CryptoService.decryptWithKey(empty, key)).toBe('');
  });

  test('a key of another password or another salt does not open the text', async () => {
    const salt = base64ToBytes(SALT);
    const otherSalt = bytesToBase64(new Uint8Array(16).fill(7));
    const { sealed } = nodeVectors();
    const few = 1000;
    for (const [password, s] of [
      ['other password', salt],
      [PASSWORD, base64ToBytes(otherSalt)],
    ] as const) {
      const wrong = bytesToBase64(await deriveKeyBytes(password, s, few));
      expect((await errorOf(CryptoService.decryptWithKey(sealed, wrong))).name).toBe('OperationError');
    }
  });
});

describe('failures carry the specified messages', () => {
  test.each([
    // stored e2eKey (null: none), sealed text, message
    [null, 'a:b:c', 'No encryption key available'],
    [null, 'only:two', 'No encryption key available'],
    ['key', 'only:two', 'Invalid encrypted data format'],
    ['key', 'a:b:c:d', 'Invalid encrypted data format'],
    ['key', '', 'Invalid encrypted data format'],
  ])('decrypt with stored key %s of %j: %s', async (stored, text, message) => {
    if (stored) local.setItem('e2eKey', nodeVectors().keyBase64);
    await expect(CryptoService.decrypt(text)).rejects.toThrow(message);
  });

  test("a field that is not base64 fails with the decoder's error", async () => {
    const { sealed, keyBase64 } = nodeVectors();
    const [iv, , body] = sealed.split(':');
    const error = await errorOf(CryptoService.decryptWithKey(`${iv}:%%%%:${body}`, keyBase64));
    expect(error.name).toBe('InvalidCharacterError');
  });

  test('encrypt without a key', async () => {
    await expect(CryptoService.encrypt('x')).rejects.toThrow('No encryption key available');
  });

  test('a share key that does not decode or is not 32 bytes fails before the text is read', async () => {
    for (const key of ['!!!', bytesToBase64(new Uint8Array(16))]) {
      const error = await errorOf(CryptoService.decryptWithKey('not a sealed text', key));
      expect(error.message).not.toBe('Invalid encrypted data format');
    }
  });
});

describe('the stored key', () => {
  test('a corrupt stored value counts for hasKey until first use, which removes it', async () => {
    for (const corrupt of ['not base64!', bytesToBase64(new Uint8Array(16))]) {
      local.setItem('e2eKey', corrupt);
      expect(CryptoService.hasKey()).toBe(true);
      expect(await CryptoService.getKey()).toBeUndefined();
      expect(local.getItem('e2eKey')).toBeNull();
      expect(CryptoService.hasKey()).toBe(false);
      await expect(CryptoService.encrypt('x')).rejects.toThrow('No encryption key available');
    }
  });

  test('after a restart the stored key is loaded; clearKey drops both copies', async () => {
    await CryptoService.deriveAndStoreKey(PASSWORD, SALT);
    const sealed = await CryptoService.encrypt('kept');
    vi.resetModules();
    const fresh = (await import('./crypto')).CryptoService;
    expect(fresh.hasKey()).toBe(true);
    expect(await fresh.decrypt(sealed)).toBe('kept');
    fresh.clearKey();
    expect(local.getItem('e2eKey')).toBeNull();
    expect(fresh.hasKey()).toBe(false);
  });

  test('share keys: 44 characters ending in one "=", 32 random bytes, never stored', () => {
    const a = CryptoService.generateShareKey();
    expect(a).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    expect(base64ToBytes(a)).toHaveLength(32);
    expect(CryptoService.generateShareKey()).not.toBe(a);
    expect(local.map.size).toBe(0);
  });
});
