import { afterEach, expect, test, vi } from 'vitest';
import { tellHostLanguage } from './host-bridge';

afterEach(() => {
  vi.restoreAllMocks();
  Reflect.deleteProperty(globalThis, '__TESSARY__');
});

test.each([
  ['takes it', async () => ({ language: 'es' }), 0],
  ['lacks the command', async () => Promise.reject(new Error('unknown command: set_language')), 1],
])('tellHostLanguage names the language to a host that %s, and never fails', async (_name, answer, warnings) => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  const hostInvoke = vi.fn(answer);
  Object.defineProperty(globalThis, '__TESSARY__', { configurable: true, value: { hostInvoke } });
  await expect(tellHostLanguage('es')).resolves.toBeUndefined();
  expect(hostInvoke.mock.calls).toEqual([['set_language', { language: 'es' }]]);
  expect(warn).toHaveBeenCalledTimes(warnings);
});

test('tellHostLanguage does nothing in a browser', async () => {
  await expect(tellHostLanguage('en')).resolves.toBeUndefined();
});
