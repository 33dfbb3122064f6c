import '../static/styles/fonts.css';
import '../static/styles/theme.css';
import '../static/styles/shell.css';

import { CycleService } from '../core/cycles';
import { ensureSettings, readSettings } from '../data/settings';
import { storedKeys } from '../data/storage';
import { startConsent } from './consent';
import { checkSignedIn, startBackgroundSync } from './account-start';
import { showDisclaimer } from './disclaimer';
import { h } from './dom';
import { applyTheme, buildLayout } from './shell';

/** Account seam: shows or removes the signed-out reminder banner (`refreshAuthReminder`). */
function refreshAuthReminder(): void {}

async function applyStoredTheme(): Promise<void> {
  try {
    applyTheme((await readSettings()).theme ?? 'system');
  } catch (error) {
    console.error('Could not read the settings', error);
    applyTheme('system');
  }
}

/** The start-up sequence, run once when the page's main script loads. */
export async function startApp(): Promise<void> {
  await ensureSettings();
  await applyStoredTheme();
  const signedIn = await checkSignedIn();
  try {
    await CycleService.evaluateCycles();
  } catch (error) {
    // The views show what is stored.
    console.error('Cycle evaluation failed at start-up', error);
  }
  buildLayout();
  refreshAuthReminder();
  if (storedKeys.disclaimerDismissed.get()) startConsent();
  else showDisclaimer(startConsent);
  startBackgroundSync(signedIn);
}

/** Start-up stopped before the layout existed (usually: the local database cannot be opened). */
function showStartupError(): void {
  const app = document.getElementById('app');
  if (!app || document.getElementById('main-content')) return;
  app.replaceChildren(
    h(
      'div',
      { class: 'empty-state startup-error', attrs: { role: 'alert' } },
      h('h2', null, 'Tessary could not start'),
      h('p', null, 'The chart data on this device could not be opened. Close Tessary and open it again; your stored data is left untouched.'),
    ),
  );
}

startApp().catch((error: unknown) => {
  console.error('Tessary could not start', error);
  showStartupError();
});
