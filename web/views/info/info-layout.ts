import '../../static/styles/info.css';
import { beginRender, clear, h } from '../shell/dom';
import { appRouter } from '../shell/router';

type Child = Node | string;

/** A paragraph; strings stay text. */
export const para = (...children: Child[]): HTMLParagraphElement => h('p', null, ...children);

/** A bulleted list, one item per entry. */
export const bullets = (...items: (Child | Child[])[]): HTMLUListElement =>
  h(
    'ul',
    null,
    items.map((item) => h('li', null, ...(Array.isArray(item) ? item : [item]))),
  );

export const strong = (text: string): HTMLElement => h('strong', null, text);

/** A link inside the app (a route fragment such as "#/cookies"). */
export const appLink = (fragment: string, text: string): HTMLAnchorElement => h('a', { href: fragment }, text);

/** A link to another site; it opens in a new window. */
export const outsideLink = (href: string, text: string): HTMLAnchorElement =>
  h('a', { href, target: '_blank', rel: 'noopener noreferrer' }, text);

export const mailLink = (address: string): HTMLAnchorElement => h('a', { href: `mailto:${address}` }, address);

export interface InfoSection {
  heading: string;
  body: Node[];
}

export function section(heading: string, ...body: Node[]): InfoSection {
  return { heading, body };
}

/** Title, optional effective-date line, then each section as a label and its content. */
export function infoCard(
  className: string,
  title: string,
  dateLine: string | undefined,
  sections: InfoSection[],
  lead: Node[] = [],
): HTMLElement {
  return h(
    'article',
    { class: ['card', 'info-card', className] },
    h('h2', { class: 'info-title' }, title),
    dateLine && h('p', { class: 'info-date' }, dateLine),
    lead,
    sections.map((s) => h('section', { class: 'info-section' }, h('h3', { class: 'section-label' }, s.heading), s.body)),
  );
}

/** Empties the view, shows the card and the "Back to Settings" button below it. */
export function showInfoView(container: HTMLElement, card: HTMLElement): void {
  beginRender(container);
  clear(container);
  const back = h(
    'button',
    { type: 'button', class: 'btn btn-secondary btn-block info-back', on: { click: () => appRouter().navigate('/settings') } },
    'Back to Settings',
  );
  container.append(card, back);
}
