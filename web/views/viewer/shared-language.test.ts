// @vitest-environment happy-dom
import { afterEach, expect, test } from 'vitest';
import { setMessages, type Language, type Messages } from '../../core/i18n';
import english from '../../core/messages/en';
import spanish from '../../core/messages/es';
import { renderSharedChart } from './shared-chart';
import { checkLink } from './shared-load';

const catalogues: Record<Language, Messages> = { en: english, es: spanish };

afterEach(() => {
  document.body.replaceChildren();
  setMessages('en', english);
});

// The update time is local (no zone), so the expected clock reading holds in any time zone.
test.each([
  ['en', "Ann's Chart", /^Last updated: 3\/2\/2025, 3:04:05\sPM$/, 'Incomplete Link'],
  ['es', 'Gráfica de Ann', /^Última actualización: 2\/3\/2025, 15:04:05$/, 'Enlace incompleto'],
] as const)('in %s the page speaks the app language, its update time too', (lang, title, updated, incomplete) => {
  setMessages(lang, catalogues[lang]);
  const root = document.createElement('div');
  renderSharedChart(root, { firstName: 'Ann', cycles: [], observations: [], updatedAt: '2025-03-02T15:04:05' });
  expect(root.querySelector('.header h1')?.textContent).toBe(title);
  expect(root.querySelector('main > p')?.textContent).toMatch(updated);
  expect(checkLink('token', '')?.heading).toBe(incomplete);
});
