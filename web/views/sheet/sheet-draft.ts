import { openSheetDraft, reopenObservationSheet } from './sheet';
import { parseSheetDraft } from './sheet-state';

/**
 * The open entry sheet's input across a replaced page. When WebKit's network
 * process dies, the page can no longer reach its database and the desktop
 * host loads it again in a new web process. Before that it reads the open
 * sheet's input through `DRAFT_GETTER`, keeps it in memory, and hands it back
 * once through the host command `TAKE_COMMAND`, which the new page calls
 * at start-up. Page storage is no place for it: WebKit keeps that in the
 * network process too.
 */
const DRAFT_GETTER = '__tessarySheetDraft';
const TAKE_COMMAND = 'take_sheet_draft';

interface HostBridge {
  hostInvoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

function hostBridge(): HostBridge | undefined {
  return (window as unknown as { __TESSARY__?: HostBridge }).__TESSARY__;
}

/** Lets the host read the open sheet's input: JSON text of the draft, or "null". */
export function offerSheetDraft(): void {
  Object.defineProperty(window, DRAFT_GETTER, {
    value: () => JSON.stringify(openSheetDraft() ?? null),
    configurable: true,
  });
}

/**
 * Reopens the sheet the host kept from the page it replaced, if any. The host
 * hands a draft out once; anything that is not a draft is ignored. Outside
 * the desktop host, and with a host that lacks the command, nothing happens.
 */
export async function takeSheetDraft(onDone?: () => void): Promise<void> {
  const bridge = hostBridge();
  if (!bridge) return;
  let value: unknown;
  try {
    value = await bridge.hostInvoke(TAKE_COMMAND, {});
  } catch {
    return;
  }
  const draft = parseSheetDraft(value);
  if (draft) await reopenObservationSheet(draft, onDone);
}
