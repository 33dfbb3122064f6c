import { richParts } from '../../core/i18n';

type Child = Node | string | number | null | undefined | false;

type Props<K extends keyof HTMLElementTagNameMap> = Partial<Omit<HTMLElementTagNameMap[K], 'style' | 'dataset' | 'className'>> & {
  class?: string | (string | false | null | undefined)[];
  style?: Partial<CSSStyleDeclaration> | string;
  dataset?: Record<string, string>;
  attrs?: Record<string, string | number | boolean | null | undefined>;
  on?: { [E in keyof HTMLElementEventMap]?: (ev: HTMLElementEventMap[E]) => void };
};

/**
 * Build an element. Strings become text nodes, never markup; falsy children
 * are skipped. `attrs` sets attributes (true → "", false/null → absent).
 */
export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props?: Props<K> | null,
  ...children: (Child | Child[])[]
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  if (props) {
    const { class: cls, style, dataset, attrs, on, ...rest } = props;
    if (cls) el.className = Array.isArray(cls) ? cls.filter(Boolean).join(' ') : cls;
    if (typeof style === 'string') el.setAttribute('style', style);
    else if (style) Object.assign(el.style, style);
    if (dataset) Object.assign(el.dataset, dataset);
    if (attrs) {
      for (const [name, value] of Object.entries(attrs)) {
        if (value === false || value === null || value === undefined) continue;
        el.setAttribute(name, value === true ? '' : String(value));
      }
    }
    if (on) {
      for (const [type, handler] of Object.entries(on)) {
        if (handler) el.addEventListener(type, handler as EventListener);
      }
    }
    Object.assign(el, rest);
  }
  append(el, children);
  return el;
}

function append(parent: Node, children: (Child | Child[])[]): void {
  for (const child of children) {
    if (Array.isArray(child)) append(parent, child);
    else if (child === null || child === undefined || child === false) continue;
    else parent.appendChild(typeof child === 'object' ? child : document.createTextNode(String(child)));
  }
}

/** SVG element with attributes. */
export function svg<K extends keyof SVGElementTagNameMap>(
  tag: K,
  attrs: Record<string, string | number> = {},
  ...children: (SVGElement | string)[]
): SVGElementTagNameMap[K] {
  const el = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, String(value));
  for (const child of children) el.append(child);
  return el;
}

/** Remove every child of an element. */
export function clear(el: Element): void {
  el.replaceChildren();
}

/**
 * Guards a container against overtaken renders: `begin` returns a token;
 * `current(token)` is false once a newer render of the same container began.
 */
const renderTokens = new WeakMap<Element, number>();
export function beginRender(container: Element): number {
  const token = (renderTokens.get(container) ?? 0) + 1;
  renderTokens.set(container, token);
  return token;
}
export function isCurrentRender(container: Element, token: number): boolean {
  return renderTokens.get(container) === token;
}

/**
 * A catalogue text with inline <tag>…</tag> markup as nodes: each tag's text
 * goes through its builder (a link, a strong word); other text stays text.
 * A tag without a builder keeps its text only.
 */
export function rich(text: string, tags: Readonly<Record<string, (inner: string) => Node>>): (Node | string)[] {
  return richParts(text).map((part) => (typeof part === 'string' ? part : (tags[part.tag]?.(part.text) ?? part.text)));
}
