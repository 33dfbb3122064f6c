// PLACEHOLDER: the view replaces this file.
import { clear } from './dom';

export async function renderInsightsView(container: HTMLElement): Promise<void> {
  clear(container);
}
