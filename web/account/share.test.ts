import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { db } from '../data/db';
import { installMemoryStorage, type MemoryStorage } from '../data/test-storage';
import { AuthClient } from './auth';
import { CryptoService } from './crypto';
import { nodeOpen, nodeVectors } from './crypto-vectors';
import { ShareService } from './share';
import { HOLD_MESSAGES } from './sync';
import { FakeService, jsonAnswer } from './test-service';

let service: FakeService;
let local: MemoryStorage;
const KEY = () => nodeVectors().keyBase64;

beforeEach(async () => {
  ({ local } = installMemoryStorage());
  service = new FakeService();
  CryptoService.clearKey();
  AuthClient.state = { loggedIn: true, email: 'ana@example.org', firstName: 'Ana', userId: '1', emailVerified: true };
  local.setItem('e2eKey', KEY());
  local.setItem('mergedAccount', '1');
  await db.observations.clear();
  await db.observations.add({ date: '2026-01-05', bleeding: 'H', notes: 'private' });
  service.withCopyStore();
  let n = 0;
  service.on('POST /api/share/generate', () => jsonAnswer({ active: true, url: `https://example.org/shared/token${++n}` }));
  service.on('DELETE /api/share/revoke', () => jsonAnswer({ ok: true }));
});
afterEach(() => vi.unstubAllGlobals());

const lastUpload = () => JSON.parse(service.made('POST /api/sync/upload').at(-1)!.body!);

describe('share key', () => {
  test('regenerate: a new key, the share copy sealed with it, the account copy carrying it, a new link', async () => {
    const first = await ShareService.generate();
    const oldKey = local.getItem('shareKey')!;
    const fresh = await ShareService.regenerate();
    const newKey = local.getItem('shareKey')!;
    expect(newKey).not.toBe(oldKey);
    expect(fresh.url).not.toBe(first.url);
    expect(fresh.fullUrl).toBe(`${fresh.url}#${newKey}`);
    const body = lastUpload();
    expect(JSON.parse(nodeOpen(body.shareData, newKey)).observations[0]).not.toHaveProperty('notes');
    expect(JSON.parse(nodeOpen(body.encryptedData, KEY()))).toMatchObject({ shareKey: newKey, shareKeyAt: local.getItem('shareKeyAt') });
  });

  test('revoke forgets the key and tells the other devices through the copy', async () => {
    await ShareService.generate();
    const madeAt = local.getItem('shareKeyAt')!;
    await ShareService.revoke();
    expect(local.getItem('shareKey')).toBeNull();
    expect(local.getItem('shareKeyAt')! >= madeAt).toBe(true);
    await vi.waitFor(() => expect(service.made('POST /api/sync/upload')).toHaveLength(2));
    const body = lastUpload();
    expect(body).not.toHaveProperty('shareData');
    expect(JSON.parse(nodeOpen(body.encryptedData, KEY()))).not.toHaveProperty('shareKey');
  });

  test('while uploads are held no link is made: the hold says why', async () => {
    local.removeItem('mergedAccount');
    await expect(ShareService.generate()).rejects.toThrow(HOLD_MESSAGES.firstMerge);
    await expect(ShareService.regenerate()).rejects.toThrow(HOLD_MESSAGES.firstMerge);
    expect(service.made('POST /api/share/generate')).toEqual([]);
  });
});
