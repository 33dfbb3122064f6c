/** What the import preview says: decided here, drawn by import-preview.ts. */
import { codeText } from '../../core/codes';
import { daysBetween, parseDate, shortDateLabel } from '../../core/dates';
import { dateRuns, type ImportOutcome, type ImportPlan } from '../../core/import-plan';
import type { LocalDate, Observation } from '../../core/records';

const NOTE_LENGTH = 60;

const days = (n: number): string => `${n} ${n === 1 ? 'day' : 'days'}`;

/** "Mar 3, 2025". */
export function dayLabel(date: LocalDate): string {
  return `${shortDateLabel(date)}, ${parseDate(date).getFullYear()}`;
}

/** Runs of consecutive new days: "Mar 3, 2025", "Jan 1, 2025 – Mar 3, 2025 (62 days)". */
export function runLabels(dates: readonly LocalDate[]): string[] {
  return dateRuns(dates).map(([first, last]) => {
    if (first === last) return dayLabel(first);
    return `${dayLabel(first)} – ${dayLabel(last)} (${days(daysBetween(first, last) + 1)})`;
  });
}

/** One day's record in a line: code, marks and the start of the notes. */
export function daySummary(o: Observation): string {
  const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);
  const list = Array.isArray(o.mucusCharacteristics) ? o.mucusCharacteristics : undefined;
  const parts = [codeText(text(o.bleeding), text(o.mucusStretch), list, text(o.frequency), o.brown === true)];
  if (o.isPeakDay === true) parts.push('Peak Day');
  if (o.isCycleStart === true) parts.push('new cycle');
  if (o.intercourse === true) parts.push('intercourse');
  if (text(o.stampOverride)) parts.push(`stamp set to ${o.stampOverride}`);
  const notes = text(o.notes)?.trim();
  if (notes) parts.push(`“${notes.length > NOTE_LENGTH ? `${notes.slice(0, NOTE_LENGTH - 1)}…` : notes}”`);
  return parts.join(' · ');
}

/** The preview's first line: what the backup holds against this device. */
export function planText(plan: ImportPlan): string {
  const held = plan.added.length + plan.differing.length + plan.same;
  const parts = [`${plan.added.length} new`, `${plan.differing.length} different from yours`, `${plan.same} already the same`];
  const refused = plan.refused.length
    ? ` ${plan.refused.length === 1 ? '1 record is' : `${plan.refused.length} records are`} refused.`
    : '';
  return `This backup holds ${days(held)}: ${parts.join(', ')}.${refused}`;
}

/** True when confirming would write nothing at all. */
export const nothingToImport = (plan: ImportPlan): boolean => plan.added.length === 0 && plan.differing.length === 0;

/** What an import did: "Added 12 days, replaced 3, kept 2 of yours, refused 1." */
export function outcomeText(outcome: ImportOutcome): string {
  const main = `Added ${days(outcome.added)}, replaced ${outcome.replaced}, kept ${outcome.kept} of yours, refused ${outcome.refused}.`;
  if (!outcome.unchanged) return main;
  return `${main} ${outcome.unchanged === 1 ? '1 day was' : `${outcome.unchanged} days were`} already the same.`;
}
