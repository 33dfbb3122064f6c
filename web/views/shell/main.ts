// The shell: the page entry, layout, router, toast, modal, theme, start-up and the small widgets every room uses.
import '../../static/styles/fonts.css';
import '../../static/styles/theme.css';
import '../../static/styles/shell.css';

import { t } from '../../core/i18n';
import { storedKeys } from '../../data/storage';
import { applyAccessibility } from './a11y';
import { startLanguage } from './language';
import { buildLayout, showStartupError } from './layout';
import { applyTheme } from './theme';

// The page's entry: loads the texts of her language, paints the layout in
// the theme of the last start, then loads the rest of the app (database,
// views, account), which starts up.
applyTheme(storedKeys.theme.get());

function showLoadError(error: unknown): void {
  console.error('Tessary could not load', error);
  showStartupError(t('shell.loadFailed'));
}

let loading = false;
function loadApp(): void {
  if (loading) return;
  loading = true;
  import('./start').then((app) => app.start()).catch(showLoadError);
}
startLanguage().then(
  () => {
    applyAccessibility();
    buildLayout(() => void import('./shell').then((shell) => shell.addObservation()));
    // After the layout's first frame; the timer covers a page whose frames are paused (hidden).
    requestAnimationFrame(() => setTimeout(loadApp, 0));
    setTimeout(loadApp, 200);
  },
  (error: unknown) => {
    // Without a catalogue there are no texts to show but these.
    console.error('Tessary could not load its texts', error);
    showStartupError(
      'Part of the app could not be loaded. Close Tessary and open it again; your stored data is left untouched.',
      'Tessary could not start',
    );
  },
);
