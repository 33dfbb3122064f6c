// PLACEHOLDER: signatures only; the cycle engine replaces this file.
import type { Cycle, LocalDate } from './records';

/** One of five shapes: empty, fertile window, Peak Day, count day, past the window. */
export interface StampContext {
  peakDay?: LocalDate;
  postPeakCount?: 1 | 2 | 3;
  pastPostPeakWindow?: true;
  inFertileWindow?: true;
}

export const CycleService = {
  async getAll(): Promise<Cycle[]> {
    return [];
  },
  async getById(_id: number): Promise<Cycle | undefined> {
    return undefined;
  },
  async evaluateCycles(): Promise<void> {},
  async assignObservationsToCycle(_id: number, _startDate: LocalDate, _endDate?: LocalDate): Promise<void> {},
  async detectPeakDays(): Promise<void> {},
  async recomputeStamps(): Promise<void> {},
  async getStampContext(_date: LocalDate): Promise<StampContext> {
    return {};
  },
};
