/** What the "Compare with Server" dialog says and offers for a comparison: decided here, drawn by compare-dialog.ts. */
import type { SyncDiff } from '../../account/sync';
import { t, tn } from '../../core/i18n';

const SHOWN_DATES = 12;

/** The first 12 dates joined by ", ", then ", +N more" for the rest. */
export function summarizeDates(dates: readonly string[]): string {
  const shown = dates.slice(0, SHOWN_DATES).join(', ');
  return dates.length > SHOWN_DATES ? t('settings.moreDates', { dates: shown, count: dates.length - SHOWN_DATES }) : shown;
}

export interface DateGroup {
  /** The group's line with its count: "3 day(s) only on the server". */
  label: string;
  /** Days this device would lose in a download are a warning. */
  tone: 'warn' | 'plain';
  dates: string[];
}

export interface CompareSummary {
  kind: 'inSync' | 'noServerCopy' | 'different';
  text: string;
  groups: DateGroup[];
  offerUpload: boolean;
  offerDownload: boolean;
  /** Download first asks, since entries only on this device would be lost. */
  downloadAsks: boolean;
  /** Records of the account's copy that failed the checks, when there are any. */
  refused?: string;
}

export function compareSummary(diff: SyncDiff): CompareSummary {
  const summary = summaryOf(diff);
  if (diff.refused > 0) summary.refused = tn('settings.compareRefused', diff.refused);
  return summary;
}

function summaryOf(diff: SyncDiff): CompareSummary {
  const n = diff.localCount;
  if (diff.inSync) {
    return {
      kind: 'inSync',
      text: tn('settings.compareInSync', n),
      groups: [],
      offerUpload: false,
      offerDownload: false,
      downloadAsks: false,
    };
  }
  const localOnlyOrChanged = diff.onlyLocal.length > 0 || diff.changed.length > 0;
  if (!diff.hasServerData) {
    return {
      kind: 'noServerCopy',
      text: tn('settings.compareNoServerCopy', n),
      groups: [],
      offerUpload: true,
      offerDownload: false,
      downloadAsks: false,
    };
  }
  const groups = (
    [
      { label: tn('settings.compareOnlyLocal', diff.onlyLocal.length), tone: 'warn', dates: diff.onlyLocal },
      { label: tn('settings.compareChanged', diff.changed.length), tone: 'warn', dates: diff.changed },
      { label: tn('settings.compareOnlyServer', diff.onlyServer.length), tone: 'plain', dates: diff.onlyServer },
    ] satisfies DateGroup[]
  ).filter((g) => g.dates.length > 0);
  return {
    kind: 'different',
    text: t('settings.compareDifferent', { local: n, server: diff.serverCount }),
    groups,
    offerUpload: localOnlyOrChanged,
    offerDownload: localOnlyOrChanged || diff.onlyServer.length > 0,
    downloadAsks: localOnlyOrChanged,
  };
}
