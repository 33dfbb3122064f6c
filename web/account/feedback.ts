import { t } from '../core/i18n';
import { serviceText, transportError } from './http';

/** The feedback message as the settings view's dialog sends it (fields already trimmed). */
export interface FeedbackMessage {
  message: string;
  name?: string;
  email?: string;
}

/** The `error` text of a failed answer, when its body is JSON that carries one. */
async function failureText(response: Response): Promise<string> {
  try {
    const body: unknown = await response.json();
    const error = typeof body === 'object' && body !== null ? (body as { error?: unknown }).error : undefined;
    if (typeof error === 'string' && error !== '') return serviceText(error);
  } catch {
    // An unreadable body counts as empty.
  }
  return t('account.feedbackFailed');
}

/** Sends the settings view's feedback form to the service. */
export const FeedbackClient = {
  /**
   * POST /api/feedback with `message`, then `name` and `email` when non-empty.
   * Fails with the service's `error` text or "Feedback send failed"; a request
   * that cannot be sent fails with the transport's error (see `transportError`).
   */
  async send({ message, name, email }: FeedbackMessage): Promise<void> {
    const body: FeedbackMessage = { message };
    if (name) body.name = name;
    if (email) body.email = email;
    let response: Response;
    try {
      response = await fetch('/api/feedback', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
    } catch (error) {
      throw transportError(error);
    }
    if (!response.ok) throw new Error(await failureText(response));
  },
};
