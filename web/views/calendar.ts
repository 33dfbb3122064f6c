// PLACEHOLDER: the view replaces this file.
import { clear } from './dom';

export async function renderCalendarView(container: HTMLElement): Promise<void> {
  clear(container);
}
export function resetCalendarMonth(): void {}
