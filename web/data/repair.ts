import { CycleService } from './cycles';
import { isEvaluationPending, recoverFrom } from './db';

export interface RepairResult {
  ok: boolean;
  /** Observations were written that no completed evaluation has seen: stamps on disk are out of date. */
  behind: boolean;
  error?: unknown;
}

const RETRY_DELAYS_MS = [300, 1500];

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The full cycle evaluation, retried after a failure (reopening a lost
 * connection first). It rewrites every derived field, so it also repairs
 * what an interrupted save left behind.
 */
export async function evaluateWithRetry(delays: readonly number[] = RETRY_DELAYS_MS): Promise<RepairResult> {
  let error: unknown;
  for (let attempt = 0; attempt <= delays.length; attempt++) {
    if (attempt > 0) await sleep(delays[attempt - 1]!);
    try {
      await CycleService.evaluateCycles();
      return { ok: true, behind: false };
    } catch (e) {
      error = e;
      console.error(`Cycle evaluation failed (attempt ${attempt + 1})`, e);
      await recoverFrom(e);
    }
  }
  let behind = true;
  try {
    behind = await isEvaluationPending();
  } catch {
    // Unknown: say the stamps may be behind.
  }
  return { ok: false, behind, error };
}
