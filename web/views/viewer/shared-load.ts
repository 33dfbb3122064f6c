/**
 * Opening a share link: the token from the page's path, the key from its
 * fragment, the sealed copy from the service, opened on this machine. Every
 * failure becomes one full-page message; nothing partial is ever drawn.
 */
import { CryptoService } from '../../account/crypto';
import { isObject } from '../../account/http';
import type { Cycle, Observation } from '../../core/records';

export interface ViewerMessage {
  heading: string;
  text: string;
}

export const MESSAGES = {
  invalid: { heading: 'Invalid Link', text: 'This share link is not valid.' },
  incomplete: { heading: 'Incomplete Link', text: 'This link is missing its decryption key. Please ask for a fresh share link.' },
  notAvailable: { heading: 'Not Available', text: 'This share link is invalid or has been revoked.' },
  noData: { heading: 'Not Available', text: 'No shared data yet. Ask the user to sync, then request a fresh link.' },
  undecryptable: { heading: 'Link No Longer Valid', text: 'This share link could not be decrypted. Please ask for a new one.' },
  error: { heading: 'Error', text: 'Failed to load the shared chart. Please try again later.' },
} as const satisfies Record<string, ViewerMessage>;

/** The shared chart as the viewer draws it. */
export interface SharedSnapshot {
  firstName: string;
  observations: Observation[];
  cycles: Cycle[];
  updatedAt?: string;
}

/** The token (last path segment) and key (fragment without "#") of the page's address. */
export function linkParts(pathname: string, hash: string): { token: string; key: string } {
  return { token: pathname.slice(pathname.lastIndexOf('/') + 1), key: hash.replace(/^#/, '') };
}

/** A message to show before any request, or nothing when the link has both parts. */
export function checkLink(token: string, key: string): ViewerMessage | undefined {
  if (!token) return MESSAGES.invalid;
  if (!key) return MESSAGES.incomplete;
  return undefined;
}

/**
 * The opened snapshot, tolerant of damaged records: records that are not
 * objects, observations without a text date and cycles without a text start
 * are left out rather than breaking the drawing.
 */
export function readSnapshot(text: string, updatedAt: unknown): SharedSnapshot {
  const doc: unknown = JSON.parse(text);
  if (!isObject(doc)) throw new Error('The shared chart is not a document');
  const records = (value: unknown) => (Array.isArray(value) ? value.filter(isObject) : []);
  const snapshot: SharedSnapshot = {
    firstName: typeof doc.firstName === 'string' ? doc.firstName : '',
    observations: records(doc.observations).filter((o) => typeof o.date === 'string') as unknown as Observation[],
    cycles: records(doc.cycles).filter((c) => typeof c.startDate === 'string') as unknown as Cycle[],
  };
  if (typeof updatedAt === 'string') snapshot.updatedAt = updatedAt;
  return snapshot;
}

export type LoadResult = { snapshot: SharedSnapshot } | { message: ViewerMessage };

/** Fetches and opens the share copy of a link with both parts. */
export async function fetchSharedChart(token: string, key: string): Promise<LoadResult> {
  try {
    const response = await fetch(`/api/share/view/${token}`);
    if (response.status < 200 || response.status > 299) {
      let error: unknown;
      try {
        const answer: unknown = await response.json();
        error = isObject(answer) ? answer.error : undefined;
      } catch {
        error = undefined;
      }
      return {
        message: { heading: 'Not Available', text: typeof error === 'string' && error !== '' ? error : MESSAGES.notAvailable.text },
      };
    }
    const answer: unknown = await response.json();
    if (!isObject(answer)) return { message: MESSAGES.error };
    if (typeof answer.shareData !== 'string' || answer.shareData === '') return { message: MESSAGES.noData };
    let text: string;
    try {
      text = await CryptoService.decryptWithKey(answer.shareData, key);
    } catch {
      return { message: MESSAGES.undecryptable };
    }
    return { snapshot: readSnapshot(text, answer.updatedAt) };
  } catch {
    return { message: MESSAGES.error };
  }
}
