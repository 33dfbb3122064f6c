import { bleedingLabels, characteristicLabels, codeText, frequencyLabels, labelOf, mucusLabels } from '../../core/codes';
import { t } from '../../core/i18n';
import type { Observation } from '../../core/records';
import { stampDisplayName } from '../../core/stamps';

const present = (v: unknown): v is string => typeof v === 'string' && v !== '';

/** "H — Heavy"; the code again when the table has no label for it. */
const codeWithLabel = (table: Readonly<Record<string, string>>, code: string): string => `${code} \u2014 ${labelOf(table, code) ?? code}`;

/** The information rows of a day, in display order: [label, value]. */
export function dayInfoRows(o: Observation): [string, string][] {
  const rows: [string, string][] = [];
  const chars = Array.isArray(o.mucusCharacteristics) ? o.mucusCharacteristics.map(String) : [];
  rows.push([t('day.code'), codeText(o.bleeding, o.mucusStretch, chars, o.frequency, o.brown)]);
  rows.push([t('day.stamp'), present(o.stamp) ? (stampDisplayName(o.stamp) ?? o.stamp) : '\u2014']);
  if (present(o.bleeding)) rows.push([t('day.bleeding'), codeWithLabel(bleedingLabels, o.bleeding)]);
  if (o.brown === true) rows.push([t('day.brown'), t('common.yes')]);
  if (present(o.mucusStretch)) rows.push([t('day.mucus'), codeWithLabel(mucusLabels, o.mucusStretch)]);
  if (chars.length) {
    rows.push([t('day.characteristics'), chars.map((c) => `${c} (${labelOf(characteristicLabels, c) ?? c})`).join(', ')]);
  }
  if (present(o.frequency)) rows.push([t('day.frequency'), codeWithLabel(frequencyLabels, o.frequency)]);
  if (o.isPeakDay === true) rows.push([t('day.peakDay'), t('common.yes')]);
  if (o.intercourse === true) rows.push([t('day.intercourse'), t('common.yes')]);
  if (present(o.notes)) rows.push([t('day.notes'), o.notes]);
  return rows;
}
