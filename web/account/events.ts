/**
 * What the views listen to from the account layer: the service ended the
 * sign-in, and the sync state (hold, offline, sign-in) changed. Kept apart so
 * that the account client and the sync engine can both raise them.
 */
type Listener = () => void;

function channel(): { on(listener: Listener): () => void; emit(): void } {
  const listeners = new Set<Listener>();
  return {
    on(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    emit() {
      for (const listener of [...listeners]) {
        try {
          listener();
        } catch (error) {
          console.error('A sync listener failed', error);
        }
      }
    },
  };
}

export const sessionEnded = channel();
export const syncChanged = channel();

let offline = false;

/** The last request to the service could not reach it (or the service could not answer). */
export function isOffline(): boolean {
  return offline;
}

export function setOffline(value: boolean): void {
  if (offline === value) return;
  offline = value;
  syncChanged.emit();
}

type FirstMerge = () => Promise<unknown>;
let firstMerge: FirstMerge | undefined;

/** The sync engine gives the first merge of a new account here; the account client runs it after registering. */
export function onAccountCreated(merge: FirstMerge): void {
  firstMerge = merge;
}

/** Runs the new account's first merge; without the sync engine loaded it fails, so the caller reports it. */
export function accountCreated(): Promise<unknown> {
  return firstMerge ? firstMerge() : Promise.reject(new Error('The sync engine is not loaded'));
}
