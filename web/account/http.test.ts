import { afterEach, describe, expect, it } from 'vitest';
import { setMessages, t } from '../core/i18n';
import english from '../core/messages/en';
import spanish from '../core/messages/es';
import { failureMessage, SERVICE_TEXTS, serviceText } from './http';

const answer = (body: unknown): Response => new Response(JSON.stringify(body), { status: 400 });

describe('the service’s texts', () => {
  afterEach(() => setMessages('en', english));

  it.each(Object.entries(SERVICE_TEXTS))('%j reads the same in English', (text, key) => expect(t(key)).toBe(text));

  it.each([
    ['a known text, in Spanish', 'Incorrect password', 'Contraseña incorrecta'],
    ['an unknown text, as sent', 'Something new', 'Something new'],
    ['a known text with other spacing, as sent', 'Incorrect password ', 'Incorrect password '],
  ])('%s', async (_name, error, shown) => {
    setMessages('es', spanish);
    expect(serviceText(error)).toBe(shown);
    expect(await failureMessage(answer({ error }), 'Fallback', true)).toBe(shown);
  });

  it('a failed answer without a text gives the fallback unchanged', async () => {
    setMessages('es', spanish);
    expect(await failureMessage(answer({}), 'Respaldo', false)).toBe('Respaldo');
  });
});
