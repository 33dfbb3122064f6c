// PLACEHOLDER: the view replaces this file.
import { clear } from './dom';

export async function renderDayView(container: HTMLElement, _date: string): Promise<void> {
  clear(container);
}
