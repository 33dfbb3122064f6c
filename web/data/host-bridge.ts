/**
 * The desktop host's page bridge. The host places `__TESSARY__` with
 * `hostInvoke` into its pages before any page script runs; in a browser there
 * is none.
 */
import type { Language } from '../core/i18n';

export interface HostBridge {
  hostInvoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

/** The host's bridge, or undefined outside the desktop program. */
export function hostBridge(): HostBridge | undefined {
  return (globalThis as { __TESSARY__?: HostBridge }).__TESSARY__;
}

/** The text of a rejection from the host (an Error's message, else the value as text). */
export function hostErrorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Tells the desktop host the page's language, which its own dialogs then use
 * (until then they follow the system's). Does nothing in a browser; a host
 * without the command keeps its texts.
 */
export async function tellHostLanguage(language: Language): Promise<void> {
  try {
    await hostBridge()?.hostInvoke('set_language', { language });
  } catch (error) {
    console.warn('The desktop program did not take the language', error);
  }
}
