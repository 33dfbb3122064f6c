import { clear } from './dom';

/** Empty view for routes whose own view is not in this build yet. */
export function renderPlaceholder(container: HTMLElement): void {
  clear(container);
}
