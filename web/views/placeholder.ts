import { beginRender, clear } from './dom';

/** Empty view for routes whose own view is not in this build yet; it also ends any render still in flight. */
export function renderPlaceholder(container: HTMLElement): void {
  beginRender(container);
  clear(container);
}
