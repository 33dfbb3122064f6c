/**
 * Requests to the service under /api/, same-origin: in the browser the page
 * comes from the service itself, in the desktop host the injected proxy
 * script carries them. A request that cannot be sent fails with the
 * transport's own error, its text given in her language (see `transportError`).
 */
import { t, type MessageKey } from '../core/i18n';

export type Body =
  | { kind: 'none' } // no body, no headers
  | { kind: 'json'; value: unknown } // JSON body with its content type
  | { kind: 'jsonHeaderOnly' }; // the JSON content type without a body

const NONE: Body = { kind: 'none' };

export function json(value: unknown): Body {
  return { kind: 'json', value };
}

export const JSON_HEADER_ONLY: Body = { kind: 'jsonHeaderOnly' };

/**
 * A request that could not be sent: the browser's TypeError ("Failed to
 * fetch", "Load failed") keeps its type and, in English, its text; other
 * languages say it in their own words around it.
 */
export function transportError(error: unknown): unknown {
  return error instanceof TypeError ? new TypeError(t('account.networkFailed', { reason: error.message }), { cause: error }) : error;
}

export async function send(method: string, path: string, body: Body = NONE): Promise<Response> {
  const init: RequestInit = { method, credentials: 'same-origin' };
  if (body.kind !== 'none') init.headers = { 'Content-Type': 'application/json' };
  if (body.kind === 'json') init.body = JSON.stringify(body.value);
  try {
    return await fetch(path, init);
  } catch (error) {
    throw transportError(error);
  }
}

/**
 * The service answers in English; the texts it can send are shown from the
 * catalogue, in her language. A text not listed here is shown as sent.
 */
export const SERVICE_TEXTS: Readonly<Record<string, MessageKey>> = {
  'The request is not valid': 'account.serviceBadRequest',
  'You are not signed in': 'account.serviceNotSignedIn',
  'Not found': 'account.serviceNotFound',
  'This method is not allowed here': 'account.serviceMethodNotAllowed',
  'The request took too long': 'account.serviceTimeout',
  'The request is too large (the limit is 25 MB)': 'account.serviceTooLarge',
  'The address is too long': 'account.serviceAddressTooLong',
  'Too many requests. Please wait and try again.': 'account.serviceTooManyRequests',
  'The service had a problem. Please try again later.': 'account.serviceProblem',
  'The request failed': 'account.serviceRequestFailed',
  'The request is nested too deeply': 'account.serviceNestedTooDeeply',
  'The request is not valid JSON': 'account.serviceNotJson',
  'The request must be a JSON object': 'account.serviceNotObject',
  'Too many attempts. Please wait a while and try again.': 'account.serviceTooManyAttempts',
  'The database does not answer': 'account.serviceDatabaseDown',
  'Please enter a valid email address': 'account.serviceInvalidEmail',
  'Incorrect email or password': 'account.serviceWrongLogin',
  'Incorrect password': 'account.serviceWrongPassword',
  'An account with this email already exists': 'account.serviceAccountExists',
  'This verification link is invalid or has expired.': 'account.serviceVerificationLinkInvalid',
  'Your email address is already verified.': 'account.serviceAlreadyVerified',
  'The service is busy. Please try again in a few minutes.': 'account.serviceBusy',
  'This reset link is invalid or has expired.': 'account.serviceResetLinkInvalid',
  'Please write a message': 'account.serviceEmptyMessage',
  'The message is too long (at most 20000 characters)': 'account.serviceMessageTooLong',
  'The name is too long (at most 100 characters)': 'account.serviceNameTooLong',
  'The name contains invalid characters': 'account.serviceNameInvalid',
  'The name cannot contain line breaks or control characters': 'account.serviceNameControl',
  'The email address is too long': 'account.serviceEmailTooLong',
  'Password must be at least 8 characters': 'account.servicePasswordShort',
  'Password must be at most 1024 characters': 'account.servicePasswordLong',
  'Password contains invalid characters': 'account.servicePasswordInvalid',
  'No synced data found': 'account.serviceNoSyncedData',
  'The upload must be a JSON object': 'account.serviceUploadNotObject',
  'The upload needs encryptedData, or observations as a list': 'account.serviceUploadShape',
  'This share link has expired. Please ask for a fresh link.': 'account.serviceShareExpired',
  'This share link is invalid or has been revoked.': 'account.serviceShareInvalid',
};

/** A text of the service as she reads it: from the catalogue when the service's text is known. */
export function serviceText(text: string): string {
  const key = Object.prototype.hasOwnProperty.call(SERVICE_TEXTS, text) ? SERVICE_TEXTS[text] : undefined;
  return key ? t(key) : text;
}

export const succeeded = (response: Response): boolean => response.status >= 200 && response.status <= 299;

/**
 * The message of a failed answer: its JSON `error` text when non-empty (see
 * `serviceText`), else the fallback. `strict`: a body that is not JSON fails with the JSON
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
  return typeof error === 'string' && error !== '' ? serviceText(error) : fallback;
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
