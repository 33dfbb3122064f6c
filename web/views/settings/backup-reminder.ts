/** When Settings reminds her to export a backup, and what it says. */
import { t, tn } from '../../core/i18n';

/** A backup older than this is due again. */
export const BACKUP_DUE_DAYS = 30;
const DAY_MS = 86_400_000;

/**
 * The reminder for a last backup at `last` (ISO text, or none): none while
 * the backup is recent or there is nothing to back up. A time that is no
 * time, or lies ahead, counts as no backup.
 */
export function backupReminder(last: string | undefined, now: Date, hasData: boolean): string | undefined {
  if (!hasData) return undefined;
  const at = last === undefined ? NaN : Date.parse(last);
  if (!Number.isFinite(at) || at > now.getTime()) {
    return t('settings.backupNever');
  }
  const age = Math.floor((now.getTime() - at) / DAY_MS);
  if (age < BACKUP_DUE_DAYS) return undefined;
  return tn('settings.backupOld', age);
}
