import { today } from '../../core/dates';
import type { LocalDate } from '../../core/records';
// Before the sheet, so that the views' style sheets keep their order in the cascade.
import { VIEW_ROUTES } from './routes';
import { openDaySheet } from '../sheet';
import { focusViewHeading, showViewTitle, viewHeading, viewName } from './a11y';
import { contentArea, highlightNav, setContentMode } from './layout';
import { appRouter } from './router';

/** Starts a view's rendering without waiting; a failing view is logged, never fatal. */
function startRender(render: () => unknown): void {
  try {
    Promise.resolve(render()).catch(logRenderError);
  } catch (error) {
    logRenderError(error);
  }
}

function logRenderError(error: unknown): void {
  console.error('View failed to render', error);
}

/** The add button: the entry sheet for today, on today's stored observation when there is one. */
export function addObservation(): void {
  void openDaySheet(today(), refreshAfterAdd);
}

/** After the add button's sheet saved or deleted: redraw the view showing when it asks for that. */
function refreshAfterAdd(date: LocalDate): void {
  const path = appRouter().currentPath();
  const view = VIEW_ROUTES.find((v) => v.path === path);
  if (view?.redrawAfterAdd) startRender(() => view.redrawAfterAdd!(contentArea(), date));
}

/** Whether a view has been routed to since start-up. */
let routed = false;

function registerRoutes(content: HTMLElement): void {
  for (const view of VIEW_ROUTES) {
    appRouter().on(view.path, (params) => {
      highlightNav(view.nav);
      setContentMode(content, view.mode);
      const path = appRouter().currentPath();
      showViewTitle(path);
      // The first view of a start keeps the focus where the page put it.
      const moveFocus = routed;
      routed = true;
      startRender(async () => {
        await view.render(content, params);
        if (moveFocus && appRouter().currentPath() === path) focusViewHeading(content, viewName(path));
        else viewHeading(content, viewName(path));
      });
    });
  }
}

/** Registers the routes of the views' table and starts the router, which renders the view of the current fragment. */
export function startRouter(): void {
  const content = contentArea();
  registerRoutes(content);
  appRouter().start();
  content.removeAttribute('aria-busy');
}
