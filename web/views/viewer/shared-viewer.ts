/** Entry of the viewer page (shared.html): reads the link, loads the share copy and draws it, or shows why not. */
import '../../static/styles/fonts.css';
import '../../static/styles/theme.css';
import '../../static/styles/shell.css';
import { h } from '../shell/dom';
import { startLanguage } from '../shell/language';
import { renderSharedChart } from './shared-chart';
import { checkLink, fetchSharedChart, linkParts, MESSAGES, type ViewerMessage } from './shared-load';

export function showViewerMessage(root: HTMLElement, message: ViewerMessage): void {
  root.replaceChildren(h('div', { class: 'empty-state' }, h('h2', null, message.heading), h('p', null, message.text)));
}

export async function loadSharedChart(root: HTMLElement): Promise<void> {
  const { token, key } = linkParts(location.pathname, location.hash);
  const early = checkLink(token, key);
  if (early) return showViewerMessage(root, early);
  root.replaceChildren(h('div', { class: 'empty-state' }, 'Loading chart...'));
  const result = await fetchSharedChart(token, key);
  if ('message' in result) return showViewerMessage(root, result.message);
  try {
    renderSharedChart(root, result.snapshot);
  } catch (error) {
    console.error('The shared chart could not be drawn', error);
    showViewerMessage(root, MESSAGES.error);
  }
}

const root = document.getElementById('app');
if (root) {
  startLanguage().then(
    () => loadSharedChart(root),
    (error: unknown) => console.error('The viewer could not load its texts', error),
  );
}
