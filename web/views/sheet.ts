// PLACEHOLDER: signatures only; the entry sheet replaces this file.
import type { LocalDate, Observation } from '../core/records';

/** In-memory mode: lookups and writes go here instead of the database. */
export interface ObservationSheetSource {
  observations: Observation[];
  onSave(record: Observation): void | Promise<void>;
  onDelete(date: LocalDate): void | Promise<void>;
}

export function openObservationSheet(
  _date: LocalDate,
  _observation?: Observation,
  _onDone?: () => void,
  _source?: ObservationSheetSource,
): void {}
