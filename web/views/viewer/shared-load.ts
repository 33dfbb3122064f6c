/**
 * Opening a share link: the token from the page's path, the key from its
 * fragment, the sealed copy from the service, opened on this machine. Every
 * failure becomes one full-page message; nothing partial is ever drawn.
 */
import { CryptoService } from '../../account/crypto';
import { isObject } from '../../account/http';
import { t, type MessageKey } from '../../core/i18n';
import type { Cycle, Observation } from '../../core/records';

export interface ViewerMessage {
  heading: string;
  text: string;
}

const MESSAGES = {
  invalid: ['viewer.invalidTitle', 'viewer.invalidText'],
  incomplete: ['viewer.incompleteTitle', 'viewer.incompleteText'],
  notAvailable: ['viewer.notAvailableTitle', 'viewer.notAvailableText'],
  noData: ['viewer.notAvailableTitle', 'viewer.noDataYetText'],
  undecryptable: ['viewer.undecryptableTitle', 'viewer.undecryptableText'],
  error: ['viewer.errorTitle', 'viewer.errorText'],
} as const satisfies Record<string, readonly [MessageKey, MessageKey]>;

/** One of the page's messages, in the current language. */
export function viewerMessage(kind: keyof typeof MESSAGES): ViewerMessage {
  const [heading, text] = MESSAGES[kind];
  return { heading: t(heading), text: t(text) };
}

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
  if (!token) return viewerMessage('invalid');
  if (!key) return viewerMessage('incomplete');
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
      const message = viewerMessage('notAvailable');
      // The service's own reason, when it gave one.
      return { message: typeof error === 'string' && error !== '' ? { ...message, text: error } : message };
    }
    const answer: unknown = await response.json();
    if (!isObject(answer)) return { message: viewerMessage('error') };
    if (typeof answer.shareData !== 'string' || answer.shareData === '') return { message: viewerMessage('noData') };
    let text: string;
    try {
      text = await CryptoService.decryptWithKey(answer.shareData, key);
    } catch {
      return { message: viewerMessage('undecryptable') };
    }
    return { snapshot: readSnapshot(text, answer.updatedAt) };
  } catch {
    return { message: viewerMessage('error') };
  }
}
