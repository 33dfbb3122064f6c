import { currentLanguage, languageFor, loadLanguage, type LanguageChoice } from '../../core/i18n';
import { tellHostLanguage } from '../../data/host-bridge';
import { storedKeys } from '../../data/storage';

/** Her language choice on this device; "system" unless she picked one. */
export function languageChoice(): LanguageChoice {
  return storedKeys.language.get() ?? 'system';
}

/** The browser's (the system's) preferred languages, best first. */
export function systemLanguages(): readonly string[] {
  return navigator.languages?.length ? navigator.languages : [navigator.language];
}

/**
 * Loads the catalogue of her language before the first paint, marks the
 * page with it and tells the desktop host. When that language's chunk cannot load, English is tried.
 */
export async function startLanguage(): Promise<void> {
  const wanted = languageFor(languageChoice(), systemLanguages());
  try {
    await loadLanguage(wanted);
  } catch (error) {
    if (wanted === 'en') throw error;
    console.error(`The ${wanted} texts could not be loaded; using English`, error);
    await loadLanguage('en');
  }
  document.documentElement.lang = currentLanguage();
  void tellHostLanguage(currentLanguage());
}

/** Keeps her choice and reloads the page, which then paints every text in it. */
export function chooseLanguage(choice: LanguageChoice): void {
  storedKeys.language.set(choice === 'system' ? undefined : choice);
  location.reload();
}
