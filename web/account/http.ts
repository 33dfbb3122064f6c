/**
 * Requests to the service under /api/, same-origin: in the browser the page
 * comes from the service itself, in the desktop host the injected proxy
 * script carries them. A request that cannot be sent fails with the
 * transport's own error.
 */

export type Body =
  | { kind: 'none' } // no body, no headers
  | { kind: 'json'; value: unknown } // JSON body with its content type
  | { kind: 'jsonHeaderOnly' }; // the JSON content type without a body

const NONE: Body = { kind: 'none' };

export function json(value: unknown): Body {
  return { kind: 'json', value };
}

export const JSON_HEADER_ONLY: Body = { kind: 'jsonHeaderOnly' };

export function send(method: string, path: string, body: Body = NONE): Promise<Response> {
  const init: RequestInit = { method, credentials: 'same-origin' };
  if (body.kind !== 'none') init.headers = { 'Content-Type': 'application/json' };
  if (body.kind === 'json') init.body = JSON.stringify(body.value);
  return fetch(path, init);
}

export const succeeded = (response: Response): boolean => response.status >= 200 && response.status <= 299;

/**
 * The message of a failed answer: its JSON `error` text when non-empty,
 * else the fallback. `strict`: a body that is not JSON fails with the JSON
 * reader's error; otherwise an unreadable body counts as empty.
 */
export async function failureMessage(response: Response, fallback: string, strict: boolean): Promise<string> {
  let answer: unknown;
  if (strict) {
    answer = await response.json();
  } else {
    try {
      answer = await response.json();
    } catch {
      answer = undefined;
    }
  }
  const error = isObject(answer) ? answer.error : undefined;
  return typeof error === 'string' && error !== '' ? error : fallback;
}

/** Throws the failed answer's message (see failureMessage) unless the answer succeeded. */
export async function expectSuccess(response: Response, fallback: string, strict = true): Promise<void> {
  if (!succeeded(response)) throw new Error(await failureMessage(response, fallback, strict));
}

export const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** A success answer's JSON object; anything else fails with the given message. A body that is not JSON fails with the reader's error. */
export async function answerObject(response: Response, message: string): Promise<Record<string, unknown>> {
  const answer: unknown = await response.json();
  if (!isObject(answer)) throw new Error(message);
  return answer;
}
