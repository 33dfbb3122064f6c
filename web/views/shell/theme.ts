import type { Theme } from '../../core/records';
import { storedKeys } from '../../data/storage';

/**
 * "system" (or anything unknown) follows the system appearance; "light" and
 * "dark" pin it. Remembered in the key register for the next start's first paint.
 */
export function applyTheme(theme: Theme | string | undefined): void {
  const root = document.documentElement;
  const pinned = theme === 'light' || theme === 'dark' ? theme : undefined;
  if (pinned) root.setAttribute('data-theme', pinned);
  else root.removeAttribute('data-theme');
  storedKeys.theme.set(pinned ?? 'system');
}
