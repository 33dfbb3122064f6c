/** Parameter values of a matched route, exactly as they appear in the fragment (not decoded). */
export type RouteParams = Record<string, string>;
export type RouteHandler = (params: RouteParams) => void;

export interface Route {
  pattern: RegExp;
  paramNames: string[];
  handler: RouteHandler;
}

const PARAM = /:([A-Za-z0-9_]+)/g;

/** Compiles "/day/:date" to /^\/day\/([^/]+)$/ with paramNames ["date"]. */
export function compilePattern(path: string): { pattern: RegExp; paramNames: string[] } {
  const paramNames: string[] = [];
  let source = '';
  let last = 0;
  for (const match of path.matchAll(PARAM)) {
    source += escapeRegExp(path.slice(last, match.index));
    source += '([^/]+)';
    paramNames.push(match[1] as string);
    last = match.index + match[0].length;
  }
  source += escapeRegExp(path.slice(last));
  return { pattern: new RegExp(`^${source}$`), paramNames };
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

/** Minimal view of the window the router needs; tests pass a fake. */
export interface RouterHost {
  location: { hash: string };
  addEventListener(type: 'hashchange', listener: () => void): void;
}

/** Routes on the location fragment ("#/calendar"). The first matching route wins. */
export class HashRouter {
  readonly routes: Route[] = [];
  private started = false;

  constructor(private readonly host: RouterHost = window) {}

  on(path: string, handler: RouteHandler): this {
    this.routes.push({ ...compilePattern(path), handler });
    return this;
  }

  /** Listens for fragment changes and resolves the current one. */
  start(): void {
    if (!this.started) {
      this.started = true;
      this.host.addEventListener('hashchange', () => this.resolve());
    }
    this.resolve();
  }

  /** Sets the fragment; the fragment change then resolves it. Setting the current fragment does nothing. */
  navigate(path: string): void {
    this.host.location.hash = path;
  }

  /** The current path: the fragment without "#", or "/" when there is none. */
  currentPath(): string {
    return this.host.location.hash.slice(1) || '/';
  }

  resolve(): void {
    const path = this.currentPath();
    for (const route of this.routes) {
      const match = route.pattern.exec(path);
      if (!match) continue;
      const params: RouteParams = {};
      route.paramNames.forEach((name, i) => {
        params[name] = match[i + 1] as string;
      });
      try {
        route.handler(params);
      } catch (error) {
        console.error(`Route ${path} failed`, error);
      }
      return;
    }
    this.navigate('/');
  }
}

let pageRouter: HashRouter | undefined;

/** The page's one router (created on first use). Views navigate with `appRouter().navigate(path)`. */
export function appRouter(): HashRouter {
  return (pageRouter ??= new HashRouter());
}
