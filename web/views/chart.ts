// PLACEHOLDER: the view replaces this file.
import { clear } from './dom';

export async function renderChartView(container: HTMLElement): Promise<void> {
  clear(container);
}
