/**
 * "Clear All Data" on this device alone: empties the observations and cycles
 * (settings stay) without recording the days as deleted, so the account's
 * copy keeps them and a merge brings them back.
 */
import { CycleService } from './cycles';
import { db, markEvaluationPending } from './db';

export async function clearChartDataHere(): Promise<void> {
  await db.transaction('rw', db.observations, db.cycles, db.settings, async () => {
    await markEvaluationPending();
    await db.observations.clear();
    await db.cycles.clear();
  });
  await CycleService.evaluateCycles();
}
