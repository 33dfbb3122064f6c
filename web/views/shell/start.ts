import { t } from '../../core/i18n';
import { startAutomaticBackups } from '../../data/auto-backup';
import { onDatabaseUnavailable } from '../../data/db';
import { FULL_DISK_BYTES, freeSpace } from '../../data/free-space';
import { restoreStoredKeys } from '../../data/key-mirror';
import { evaluateWithRetry } from '../../data/repair';
import { ensureSettings, readSettings } from '../../data/settings';
import { storedKeys } from '../../data/storage';
import { classifyStorageError } from '../../data/storage-errors';
import { startConsent } from '../info';
import { checkSignedIn, startBackgroundSync } from '../settings';
import { refreshAuthReminder } from './auth-banner';
import { startDayReminder } from './day-reminder';
import { showDisclaimerWhen } from './disclaimer';
import { showStartupError } from './layout';
import { appRouter } from './router';
import { isMailLinkPath } from './routes';
import { addObservation, startRouter } from './shell';
import { applyTheme } from './theme';
import { showToast } from './toast';
import { offerSheetDraft, takeSheetDraft } from '../sheet';
import { showDatabaseUnavailable, showRepairNotice } from './storage-notice';

async function applyStoredTheme(): Promise<void> {
  try {
    applyTheme((await readSettings()).theme ?? 'system');
  } catch (error) {
    console.error('Could not read the settings', error);
    applyTheme('system');
  }
}

let routed = false;

function redrawView(): void {
  window.dispatchEvent(new HashChangeEvent('hashchange'));
}

/** "Try again" on the repair notice: on success the current view is drawn again from the repaired data. */
async function retryRepair(): Promise<boolean> {
  const result = await evaluateWithRetry([]);
  if (result.ok) redrawView();
  return result.ok;
}

/**
 * The start-up sequence after the page has painted the layout: the database
 * opens, and the routed view renders after the evaluation.
 */
async function startApp(): Promise<void> {
  onDatabaseUnavailable(showDatabaseUnavailable);
  offerSheetDraft();
  await ensureSettings();
  // Before anything reads the account key, the share key or the pending upload.
  await restoreStoredKeys();
  await applyStoredTheme();
  const signedIn = await checkSignedIn();
  // Also repairs derived data left behind by a save that was interrupted.
  const evaluation = await evaluateWithRetry();
  if (!evaluation.ok) showRepairNotice(evaluation.behind, retryRepair);
  startRouter();
  routed = true;
  // A sheet that was open when the host replaced the page comes back with its input.
  void takeSheetDraft(redrawView);
  refreshAuthReminder();
  startDayReminder(addObservation);
  // A mail link's view (e-mail verified, new password) is not covered: the disclaimer comes when she leaves it.
  if (storedKeys.disclaimerDismissed.get()) startConsent();
  else showDisclaimerWhen(() => !isMailLinkPath(appRouter().currentPath()), startConsent);
  startBackgroundSync(signedIn);
  startAutomaticBackups((reason) => showToast(t('shell.autoBackupFailed', { reason }), 'error', 8000));
}

/** Whatever failed, a disk without room explains it: the database cannot even open its journal then. */
async function startupErrorText(error: unknown): Promise<string> {
  if (classifyStorageError(error) === 'quota') return t('shell.diskFull');
  const free = await freeSpace();
  return t(free !== undefined && free < FULL_DISK_BYTES ? 'shell.diskFull' : 'shell.dataUnopened');
}

/** Runs the start-up; a failure before any view was shown replaces the content with the start-up error. */
export function start(): Promise<void> {
  return startApp().catch(async (error: unknown) => {
    console.error('Tessary could not start', error);
    // Only while no view has been shown (usually: the local database cannot be opened).
    if (!routed) showStartupError(await startupErrorText(error));
  });
}
