import type { Settings } from '../../core/records';
import { h } from '../shell/dom';

/** What every card of one settings render may use. */
export interface SettingsRender {
  container: HTMLElement;
  settings: Settings;
  signedIn: boolean;
  /** False once a newer render of the container has started. */
  isCurrent(): boolean;
  /** Renders the whole view again (after an action). */
  rerender(): void;
}

/** A card: a box of class "card" whose first line is its title as a section label. */
export function card(title: string, ...children: (Node | string | null | false | undefined)[]): HTMLElement {
  return h('section', { class: 'card settings-card' }, h('div', { class: 'section-label' }, title), ...children);
}

/** A small hint paragraph directly under a control. */
export function hint(text: string): HTMLElement {
  return h('p', { class: 'settings-hint' }, text);
}
