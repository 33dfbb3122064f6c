/** Browser entry of the cycle benchmark: drives the engine on the page's IndexedDB. */
import { CycleService } from '../web/data/cycles';
import { evaluateInMemory, type StoredCycle, type StoredObservation } from '../web/core/engine';
import type { Observation } from '../web/core/records';
import { db } from '../web/data/db';

export interface CycleBench {
  seed(observations: Observation[]): Promise<void>;
  /** One evaluation; milliseconds. */
  evaluate(): Promise<number>;
  /** Changes one day's content as a save would; nothing timed. */
  touch(date: string): Promise<void>;
  /** The pure derivation on the stored records (read untimed); milliseconds. */
  derive(): Promise<number>;
  counts(): Promise<{ observations: number; cycles: number; stamped: number }>;
}

const bench: CycleBench = {
  async seed(observations) {
    await db.transaction('rw', db.observations, db.cycles, async () => {
      await db.observations.clear();
      await db.cycles.clear();
      await db.observations.bulkAdd(observations);
    });
  },
  async evaluate() {
    const t0 = performance.now();
    await CycleService.evaluateCycles();
    return performance.now() - t0;
  },
  async touch(date) {
    await db.observations
      .where('date')
      .equals(date)
      .modify((o) => {
        o.frequency = o.frequency === 'x1' ? 'x2' : 'x1';
      });
  },
  async derive() {
    const observations = (await db.observations.toArray()) as StoredObservation[];
    const cycles = (await db.cycles.toArray()) as StoredCycle[];
    const t0 = performance.now();
    evaluateInMemory(observations, cycles);
    return performance.now() - t0;
  },
  async counts() {
    const all = await db.observations.toArray();
    return { observations: all.length, cycles: await db.cycles.count(), stamped: all.filter((o) => typeof o.stamp === 'string').length };
  },
};

(globalThis as unknown as { cycleBench: CycleBench }).cycleBench = bench;
