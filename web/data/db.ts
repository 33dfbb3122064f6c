import Dexie, { type Table } from 'dexie';
import type { Cycle, Observation, Settings } from '../core/records';

/** The local database. Name, tables and indexes are part of every user's stored data: never change them. */
export class ChartDatabase extends Dexie {
  observations!: Table<Observation, number>;
  cycles!: Table<Cycle, number>;
  settings!: Table<Settings, number>;

  constructor(name = 'Dayledger') {
    super(name);
    this.version(1).stores({
      observations: '++id, &date, cycleId',
      cycles: '++id, startDate',
      settings: 'id',
    });
  }
}

export const db = new ChartDatabase();
