import type { Theme } from '../core/records';

/** "system" (or anything unknown) follows the system appearance; "light" and "dark" pin it. */
export function applyTheme(theme: Theme | string | undefined): void {
  const root = document.documentElement;
  if (theme === 'light' || theme === 'dark') root.setAttribute('data-theme', theme);
  else root.removeAttribute('data-theme');
}
