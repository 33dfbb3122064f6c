import { afterEach, describe, expect, it, vi } from 'vitest';
import { setMessages, t } from '../core/i18n';
import english from '../core/messages/en';
import spanish from '../core/messages/es';
import { failureMessage, send, SERVICE_TEXTS, serviceText } from './http';
import { FakeService } from './test-service';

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

describe('a request that cannot be sent', () => {
  afterEach(() => {
    setMessages('en', english);
    vi.unstubAllGlobals();
  });

  it.each([
    ['en', english, 'Failed to fetch'],
    ['es', spanish, 'No se pudo conectar con el servicio (Failed to fetch)'],
  ] as const)('fails with a TypeError, in %s: %j', async (lang, catalogue, message) => {
    setMessages(lang, catalogue);
    new FakeService().on('GET /api/x', () => 'network' as const);
    const failure: unknown = await send('GET', '/api/x').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TypeError);
    expect((failure as Error).message).toBe(message);
  });
});
