/** What the "Compare with Server" dialog says and offers for a comparison: decided here, drawn by compare-dialog.ts. */
import type { SyncDiff } from '../../account/sync';

const SHOWN_DATES = 12;

/** The first 12 dates joined by ", ", then ", +N more" for the rest. */
export function summarizeDates(dates: readonly string[]): string {
  const shown = dates.slice(0, SHOWN_DATES).join(', ');
  return dates.length > SHOWN_DATES ? `${shown}, +${dates.length - SHOWN_DATES} more` : shown;
}

/** "entry" for exactly one, "entries" otherwise. */
export const countWord = (count: number): string => (count === 1 ? 'entry' : 'entries');

export interface DateGroup {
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
  if (diff.refused > 0)
    summary.refused = `${diff.refused} ${diff.refused === 1 ? 'record' : 'records'} in your account’s copy could not be read and ${diff.refused === 1 ? 'is' : 'are'} left out.`;
  return summary;
}

function summaryOf(diff: SyncDiff): CompareSummary {
  const n = diff.localCount;
  if (diff.inSync) {
    return {
      kind: 'inSync',
      text: `✓ In sync. This device and your account both have ${n} ${countWord(n)}.`,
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
      text: `Your account has no backup yet. This device has ${n} ${countWord(n)} that aren’t backed up.`,
      groups: [],
      offerUpload: true,
      offerDownload: false,
      downloadAsks: false,
    };
  }
  const groups = (
    [
      { label: 'day(s) only on this device', tone: 'warn', dates: diff.onlyLocal },
      { label: 'day(s) with different values', tone: 'warn', dates: diff.changed },
      { label: 'day(s) only on the server', tone: 'plain', dates: diff.onlyServer },
    ] satisfies DateGroup[]
  ).filter((g) => g.dates.length > 0);
  return {
    kind: 'different',
    text: `This device: ${n} • Server: ${diff.serverCount}`,
    groups,
    offerUpload: localOnlyOrChanged,
    offerDownload: localOnlyOrChanged || diff.onlyServer.length > 0,
    downloadAsks: localOnlyOrChanged,
  };
}
