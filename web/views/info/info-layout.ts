import '../../static/styles/info.css';
import { t, type MessageKey, type Params } from '../../core/i18n';
import { beginRender, clear, h, rich } from '../shell/dom';
import { CONTACT_EMAIL } from './info-links';
import { fullDate } from './privacy-policy';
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

/** The nodes of a text whose inline tags are bold (<b>), the contact address (<mail>) or a link to the privacy or cookie page. */
export const richText = (key: MessageKey, params?: Params): (Node | string)[] =>
  rich(t(key, { email: CONTACT_EMAIL, ...params }), {
    b: strong,
    mail: mailLink,
    privacy: (text) => appLink('#/privacy', text),
    cookies: (text) => appLink('#/cookies', text),
  });

/** A paragraph of one text, its inline tags as in `richText`. */
export const richPara = (key: MessageKey, params?: Params): HTMLParagraphElement => para(...richText(key, params));

/** The line under a page's title, for the date the page took effect. */
export const effectiveDateLine = (year: number, month: number, day: number): string =>
  t('info.effectiveDate', { date: fullDate(year, month, day) });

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
    t('info.backToSettings'),
  );
  container.append(card, back);
}
