/**
 * The desktop host's page bridge. The host places `__TESSARY__` with
 * `hostInvoke` into its pages before any page script runs; in a browser there
 * is none.
 */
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
