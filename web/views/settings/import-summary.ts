/** What the import preview says: decided here, drawn by import-preview.ts. */
import { codeText } from '../../core/codes';
import { daysBetween, parseDate } from '../../core/dates';
import { currentLocale, t, tn } from '../../core/i18n';
import { dateRuns, type ImportOutcome, type ImportPlan } from '../../core/import-plan';
import type { LocalDate, Observation } from '../../core/records';

const NOTE_LENGTH = 60;

/** "Mar 3, 2025" / "3 mar 2025". */
export function dayLabel(date: LocalDate): string {
  return new Intl.DateTimeFormat(currentLocale(), { month: 'short', day: 'numeric', year: 'numeric' }).format(parseDate(date));
}

/** Runs of consecutive new days: "Mar 3, 2025", "Jan 1, 2025 – Mar 3, 2025 (62 days)". */
export function runLabels(dates: readonly LocalDate[]): string[] {
  return dateRuns(dates).map(([first, last]) => {
    if (first === last) return dayLabel(first);
    return tn('settings.importRun', daysBetween(first, last) + 1, { first: dayLabel(first), last: dayLabel(last) });
  });
}

/** One day's record in a line: code, marks and the start of the notes. */
export function daySummary(o: Observation): string {
  const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);
  const list = Array.isArray(o.mucusCharacteristics) ? o.mucusCharacteristics : undefined;
  const parts = [codeText(text(o.bleeding), text(o.mucusStretch), list, text(o.frequency), o.brown === true)];
  if (o.isPeakDay === true) parts.push(t('settings.summaryPeakDay'));
  if (o.isCycleStart === true) parts.push(t('settings.summaryNewCycle'));
  if (o.intercourse === true) parts.push(t('settings.summaryIntercourse'));
  if (text(o.stampOverride)) parts.push(t('settings.summaryStamp', { stamp: String(o.stampOverride) }));
  const notes = text(o.notes)?.trim();
  if (notes) parts.push(`“${notes.length > NOTE_LENGTH ? `${notes.slice(0, NOTE_LENGTH - 1)}…` : notes}”`);
  return parts.join(' · ');
}

/** The preview's first line: what the backup holds against this device. */
export function planText(plan: ImportPlan): string {
  const held = plan.added.length + plan.differing.length + plan.same;
  const holds = tn('settings.planHolds', held, { added: plan.added.length, differing: plan.differing.length, same: plan.same });
  return plan.refused.length ? `${holds} ${tn('settings.planRefused', plan.refused.length)}` : holds;
}

/** True when confirming would write nothing at all. */
export const nothingToImport = (plan: ImportPlan): boolean => plan.added.length === 0 && plan.differing.length === 0;

/** What an import did: "Added 12 days, replaced 3, kept 2 of yours, refused 1." */
export function outcomeText(outcome: ImportOutcome): string {
  const main = tn('settings.outcome', outcome.added, { replaced: outcome.replaced, kept: outcome.kept, refused: outcome.refused });
  if (!outcome.unchanged) return main;
  return `${main} ${tn('settings.outcomeUnchanged', outcome.unchanged)}`;
}
