import { detectLanguage, LANGUAGE_NAMES, LANGUAGES, t, type LanguageChoice } from '../../core/i18n';
import { h } from '../shell/dom';
import { chooseLanguage, languageChoice, systemLanguages } from '../shell/language';
import { card, hint } from './settings-card';

/** The Language card: the system's language or one she picks; a change reloads the page in it. */
export function languageCard(): HTMLElement {
  const choice = languageChoice();
  const options: { value: LanguageChoice; label: string }[] = [
    { value: 'system', label: t('settings.languageSystem', { language: LANGUAGE_NAMES[detectLanguage(systemLanguages())] }) },
    ...LANGUAGES.map((lang) => ({ value: lang, label: LANGUAGE_NAMES[lang] })),
  ];
  const select = h(
    'select',
    { class: 'settings-language', attrs: { 'aria-label': t('settings.languageLabel') } },
    options.map(({ value, label }) => h('option', { value, selected: value === choice }, label)),
  );
  select.addEventListener('change', () => chooseLanguage(select.value as LanguageChoice));
  return card(t('settings.languageTitle'), select, hint(t('settings.languageHint')));
}
