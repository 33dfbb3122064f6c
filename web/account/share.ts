/**
 * Chart sharing: the share key that exists only on this device and in the
 * link's fragment, and the service's share link. The chart reaches the
 * service only as a copy sealed with that key, renewed by every upload.
 */
import { t } from '../core/i18n';
import { storedKeys } from '../data/storage';
import { CryptoService } from './crypto';
import { answerObject, send, succeeded } from './http';
import { syncService, uploadAfterLocalChange } from './sync';

export interface ShareStatus {
  active: boolean;
  url?: string;
  expiresAt?: string;
}

const STATUS_FAILED = 'account.shareStatusFailed';
const GENERATE_FAILED = 'account.shareGenerateFailed';
const REVOKE_FAILED = 'account.shareRevokeFailed';

/** A new share key, stored with its time: the account's copy carries both to the other devices. */
function newShareKey(): string {
  const key = CryptoService.generateShareKey();
  storedKeys.shareKey.set(key);
  storedKeys.shareKeyAt.set(new Date().toISOString());
  return key;
}

export const ShareService = {
  getShareKey(): string | undefined {
    return storedKeys.shareKey.get();
  },

  /** The stored key, or a new one stored first. */
  ensureShareKey(): string {
    return storedKeys.shareKey.get() ?? newShareKey();
  },

  /** Forgets the key; the time travels in the account's copy, so the other devices forget it too. */
  clearShareKey(): void {
    storedKeys.shareKey.set(undefined);
    storedKeys.shareKeyAt.set(new Date().toISOString());
  },

  withKey(url: string): string | undefined {
    const key = storedKeys.shareKey.get();
    return key ? `${url}#${key}` : undefined;
  },

  async getStatus(): Promise<ShareStatus> {
    const response = await send('GET', '/api/share/status');
    if (!succeeded(response)) throw new Error(t(STATUS_FAILED));
    const answer = await answerObject(response, t(STATUS_FAILED));
    if (typeof answer.active !== 'boolean') throw new Error(t(STATUS_FAILED));
    const status: ShareStatus = { active: answer.active };
    if (typeof answer.url === 'string') status.url = answer.url;
    if (typeof answer.expiresAt === 'string') status.expiresAt = answer.expiresAt;
    return status;
  },

  /**
   * Makes sure the service holds a copy sealed with this device's share key
   * (a whole upload), then asks for a link. The key made here stays stored
   * even when a later step fails.
   */
  async generate(): Promise<Record<string, unknown> & { url: string; fullUrl: string }> {
    const key = ShareService.ensureShareKey();
    await syncService.upload(0);
    const response = await send('POST', '/api/share/generate');
    if (!succeeded(response)) throw new Error(t(GENERATE_FAILED));
    const answer = await answerObject(response, t(GENERATE_FAILED));
    if (typeof answer.url !== 'string' || answer.url === '') throw new Error(t(GENERATE_FAILED));
    return { ...answer, url: answer.url, fullUrl: `${answer.url}#${key}` };
  },

  /**
   * A new key and a new link: the copy is sealed with the new key first
   * (a whole upload), so the old link stops opening. Returns the new link.
   */
  async regenerate(): Promise<{ url: string; fullUrl: string }> {
    const key = newShareKey();
    await syncService.upload(0);
    const response = await send('POST', '/api/share/generate');
    if (!succeeded(response)) throw new Error(t(GENERATE_FAILED));
    const answer = await answerObject(response, t(GENERATE_FAILED));
    if (typeof answer.url !== 'string' || answer.url === '') throw new Error(t(GENERATE_FAILED));
    return { url: answer.url, fullUrl: `${answer.url}#${key}` };
  },

  /** Withdraws the link; the key goes only once the service confirms, and the other devices learn it at the next upload. */
  async revoke(): Promise<void> {
    const response = await send('DELETE', '/api/share/revoke');
    if (!succeeded(response)) throw new Error(t(REVOKE_FAILED));
    ShareService.clearShareKey();
    uploadAfterLocalChange();
  },
};
