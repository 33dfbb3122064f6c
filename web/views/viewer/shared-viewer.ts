/** Entry of the viewer page (shared.html): reads the link, loads the share copy and draws it, or shows why not. */
import '../../static/styles/fonts.css';
import '../../static/styles/theme.css';
import '../../static/styles/shell.css';
import { h } from '../shell/dom';
import { startLanguage } from '../shell/language';
import { renderSharedChart } from './shared-chart';
import { t } from '../../core/i18n';
import { checkLink, fetchSharedChart, linkParts, viewerMessage, type ViewerMessage } from './shared-load';

export function showViewerMessage(root: HTMLElement, message: ViewerMessage): void {
  root.replaceChildren(h('div', { class: 'empty-state' }, h('h2', null, message.heading), h('p', null, message.text)));
}

export async function loadSharedChart(root: HTMLElement): Promise<void> {
  const { token, key } = linkParts(location.pathname, location.hash);
  const early = checkLink(token, key);
  if (early) return showViewerMessage(root, early);
  root.replaceChildren(h('div', { class: 'empty-state' }, t('viewer.loading')));
  const result = await fetchSharedChart(token, key);
  if ('message' in result) return showViewerMessage(root, result.message);
  try {
    renderSharedChart(root, result.snapshot);
  } catch (error) {
    console.error('The shared chart could not be drawn', error);
    showViewerMessage(root, viewerMessage('error'));
  }
}

const root = document.getElementById('app');
if (root) {
  startLanguage().then(
    () => loadSharedChart(root),
    (error: unknown) => {
      // Without a catalogue there are no texts to show but these.
      console.error('The viewer could not load its texts', error);
      showViewerMessage(root, {
        heading: 'Error',
        text: 'Part of the page could not be loaded. Reload the page to try again.',
      });
    },
  );
}
