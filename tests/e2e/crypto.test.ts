import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { nodeOpen, nodeVectors, PASSWORD, PLAINTEXT, SALT, tamperedVariants } from '../../web/account/crypto-vectors';
import { baseUrl, exposeModule, launchBrowser } from './harness';

// The browser's own WebCrypto differs from Node's: the same known answers and
// interoperability checks run in the page against the bundled module.
let browser: Browser;
let page: Page;

beforeAll(async () => {
  browser = await launchBrowser();
  page = await (await browser.newContext()).newPage();
  await page.route(`${baseUrl()}/__crypto`, (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>crypto</title>' }),
  );
  await page.goto(`${baseUrl()}/__crypto`);
  await exposeModule(page, 'web/account/crypto.ts', 'cr');
});
afterAll(async () => {
  await browser?.close();
});

type Crypto = typeof import('../../web/account/crypto');
const inPage = <A, R>(fn: (C: Crypto['CryptoService'], arg: A) => Promise<R>, arg: A): Promise<R> =>
  page.evaluate(
    ([source, arg]) => new Function('C', 'arg', `return (${source})(C, arg)`)((window as unknown as { cr: Crypto }).cr.CryptoService, arg),
    [fn.toString(), arg] as const,
  ) as Promise<R>;

describe('CryptoService in Chromium', () => {
  test('derives the same key as Node and stores it as 44 base64 characters', async () => {
    const stored = await inPage(
      async (C, { password, salt }) => {
        localStorage.clear();
        await C.deriveAndStoreKey(password, salt);
        return localStorage.getItem('e2eKey');
      },
      { password: PASSWORD, salt: SALT },
    );
    expect(stored).toBe(nodeVectors().keyBase64);
  });

  test('opens what Node sealed; Node opens what the page sealed', async () => {
    const { sealed, keyBase64 } = nodeVectors();
    const result = await inPage(
      async (C, { sealed, key, plain }) => ({
        opened: await C.decryptWithKey(sealed, key),
        openedWithAccountKey: await C.decrypt(sealed),
        sealedByPage: await C.encrypt(plain),
        sealedWithShareKey: await C.encryptWithKey(plain, key),
      }),
      { sealed, key: keyBase64, plain: PLAINTEXT },
    );
    expect(result.opened).toBe(PLAINTEXT);
    expect(result.openedWithAccountKey).toBe(PLAINTEXT);
    expect(nodeOpen(result.sealedByPage, keyBase64)).toBe(PLAINTEXT);
    expect(nodeOpen(result.sealedWithShareKey, keyBase64)).toBe(PLAINTEXT);
  });

  test("tampering with any byte of any field fails with the cipher's error", async () => {
    const { sealed, keyBase64 } = nodeVectors();
    const variants = tamperedVariants(sealed).map((v) => v.text);
    const names = await inPage(
      async (C, { variants, key }) => {
        const out: string[] = [];
        for (const text of variants) {
          try {
            await C.decryptWithKey(text, key);
            out.push('opened');
          } catch (error) {
            out.push((error as Error).name);
          }
        }
        return out;
      },
      { variants, key: keyBase64 },
    );
    expect(new Set(names)).toEqual(new Set(['OperationError']));
  });

  test('specified failures, the empty text and share keys', async () => {
    const result = await inPage(async (C, key) => {
      const failure = async (work: () => Promise<unknown>) => {
        try {
          await work();
          return 'no failure';
        } catch (error) {
          return (error as Error).message;
        }
      };
      C.clearKey();
      const noKey = await failure(() => C.decrypt('a:b'));
      const noKeyEncrypt = await failure(() => C.encrypt('x'));
      localStorage.setItem('e2eKey', key);
      const twoFields = await failure(() => C.decrypt('a:b'));
      const empty = await C.encrypt('');
      localStorage.setItem('e2eKey', 'corrupt!');
      C.clearKey();
      localStorage.setItem('e2eKey', 'corrupt!');
      const corruptHasKey = C.hasKey();
      const corruptEncrypt = await failure(() => C.encrypt('x'));
      return {
        noKey,
        noKeyEncrypt,
        twoFields,
        emptyFields: empty.split(':').map((f) => f.length),
        emptyOpens: await C.decryptWithKey(empty, key),
        corruptHasKey,
        corruptEncrypt,
        corruptRemoved: localStorage.getItem('e2eKey') === null,
        shareKey: C.generateShareKey(),
      };
    }, nodeVectors().keyBase64);
    expect(result).toMatchObject({
      noKey: 'No encryption key available',
      noKeyEncrypt: 'No encryption key available',
      twoFields: 'Invalid encrypted data format',
      emptyFields: [16, 24, 0],
      emptyOpens: '',
      corruptHasKey: true,
      corruptEncrypt: 'No encryption key available',
      corruptRemoved: true,
    });
    expect(result.shareKey).toMatch(/^[A-Za-z0-9+/]{43}=$/);
  });
});
