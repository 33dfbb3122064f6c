import '../../static/styles/settings.css';
import { DEFAULT_SETTINGS, type Settings, type Theme } from '../../core/records';
import { DEFAULT_REMINDER_TIME, isReminderTime, reminderTime } from '../../core/reminder';
import { hostBridge } from '../../data/host-bridge';
import { readSettings, writeSettingsField } from '../../data/settings';
import { storedKeys } from '../../data/storage';
import { t, type MessageKey } from '../../core/i18n';
import { beginRender, clear, h, isCurrentRender, rich } from '../shell/dom';
import { card, hint, type SettingsRender } from './settings-card';
import { dataManagementCard } from './settings-data';
import { feedbackCard } from './settings-feedback';
import { APP_VERSION_LINE, CENTRE_FINDER_URL, FERTILITYCARE_LABEL, FERTILITYCARE_URL, MAKER, SAINT_PAUL_VI_URL } from './settings-links';
import { createSwitch } from '../shell/switch';
import { accessibilityOn, setAccessibilityOption } from '../shell/a11y';
import { applyTheme } from '../shell/theme';
import { showToast } from '../shell/toast';
import { AuthClient } from '../../account/auth';
import { refreshAuthReminder } from '../shell/auth-banner';
import { checkDayReminder } from '../shell/day-reminder';
import { refreshAccountBadge } from '../shell/account-badge';
import { accountCards } from './settings-account';
import { autoBackupCards } from './settings-backups';
import { languageCard } from './settings-language';

// ---------------------------------------------------------------------------
// Account seam: the account cards are still to come; every render asks the
// service who is signed in and refreshes the header and the reminder.

/** `AuthClient.checkAuth()`, run at every render (it never fails). */
async function checkSignedIn(): Promise<boolean> {
  const { loggedIn } = await AuthClient.checkAuth();
  refreshAccountBadge();
  return loggedIn;
}

// ---------------------------------------------------------------------------

/** Writes one settings field; a failed write is reported and the view left as it is. */
async function saveField<K extends 'defaultView' | 'theme' | 'bipDescription' | 'dailyReminder' | 'reminderTime'>(
  field: K,
  value: Settings[K] | undefined,
): Promise<boolean> {
  try {
    await writeSettingsField(field, value);
    return true;
  } catch (error) {
    console.error('Could not save the settings', error);
    showToast(t('settings.saveFailed'), 'error');
    return false;
  }
}

function toggleGroup<T extends string>(
  label: string,
  options: readonly { value: T; text: string }[],
  active: T,
  choose: (value: T) => void,
): HTMLElement {
  return h(
    'div',
    { class: 'toggle-group', attrs: { role: 'group', 'aria-label': label } },
    options.map(({ value, text }) =>
      h(
        'button',
        {
          type: 'button',
          class: ['toggle-btn', value === active && 'active'],
          attrs: { 'aria-pressed': value === active ? 'true' : 'false' },
          on: { click: () => choose(value) },
        },
        text,
      ),
    ),
  );
}

function defaultViewCard(view: SettingsRender): HTMLElement {
  const choose = async (value: Settings['defaultView']): Promise<void> => {
    if (await saveField('defaultView', value)) view.rerender();
  };
  return card(
    t('settings.defaultViewTitle'),
    toggleGroup(
      t('settings.defaultViewTitle'),
      [
        { value: 'chart', text: t('settings.defaultViewChart') },
        { value: 'calendar', text: t('settings.defaultViewCalendar') },
      ],
      view.settings.defaultView,
      (v) => void choose(v),
    ),
    h(
      'div',
      { class: 'intercourse-toggle settings-sample-toggle' },
      createSwitch(storedKeys.forceSampleChart.get(), (on) => storedKeys.forceSampleChart.set(on), {
        ariaLabel: t('settings.sampleChart'),
      }),
      h('span', null, t('settings.sampleChart')),
    ),
    hint(t('settings.sampleChartHint')),
  );
}

const THEMES: readonly { value: Theme; text: MessageKey }[] = [
  { value: 'system', text: 'settings.themeSystem' },
  { value: 'light', text: 'settings.themeLight' },
  { value: 'dark', text: 'settings.themeDark' },
];

function themeCard(view: SettingsRender): HTMLElement {
  const choose = async (theme: Theme): Promise<void> => {
    if (!(await saveField('theme', theme))) return;
    applyTheme(theme);
    view.rerender();
  };
  return card(
    t('settings.themeTitle'),
    toggleGroup(
      t('settings.themeTitle'),
      THEMES.map(({ value, text }) => ({ value, text: t(text) })),
      view.settings.theme ?? 'system',
      (v) => void choose(v),
    ),
    h(
      'div',
      { class: 'intercourse-toggle settings-a11y-toggle' },
      createSwitch(accessibilityOn(), (on) => setAccessibilityOption(on), { ariaLabel: t('settings.accessibility') }),
      h('span', null, t('settings.accessibility')),
    ),
    hint(t('settings.accessibilityHint')),
  );
}

/** After a change of the reminder: its timer follows, and a reminder due now shows. */
function recheckReminder(): void {
  checkDayReminder().catch((error: unknown) => console.error('Could not check the daily reminder', error));
}

function reminderCard(view: SettingsRender): HTMLElement {
  const stored = reminderTime(view.settings);
  const time = h('input', {
    type: 'time',
    class: 'settings-reminder-time',
    value: stored,
    attrs: { 'aria-label': t('settings.reminderTimeLabel'), required: true },
  });
  time.addEventListener('change', () => {
    // A cleared or incomplete time keeps the stored one.
    if (!isReminderTime(time.value)) {
      time.value = reminderTime(view.settings);
      return;
    }
    const value = time.value;
    void saveField('reminderTime', value === DEFAULT_REMINDER_TIME ? undefined : value).then((saved) => {
      if (!saved) return;
      view.settings.reminderTime = value;
      recheckReminder();
    });
  });
  return card(
    t('settings.reminderTitle'),
    h(
      'div',
      { class: 'intercourse-toggle settings-reminder-toggle' },
      createSwitch(
        view.settings.dailyReminder === true,
        (on) => void saveField('dailyReminder', on ? true : undefined).then(recheckReminder),
        {
          ariaLabel: t('settings.reminderSwitch'),
        },
      ),
      h('span', null, t('settings.reminderSwitch')),
    ),
    h('label', { class: 'settings-reminder-row' }, h('span', null, t('settings.reminderAt')), time),
    hint(t(hostBridge() ? 'settings.reminderHintDesktop' : 'settings.reminderHint')),
  );
}

function infertilePatternCard(view: SettingsRender): HTMLElement {
  const area = h('textarea', {
    class: 'settings-bip',
    placeholder: t('settings.bipPlaceholder'),
    value: view.settings.bipDescription ?? '',
    attrs: { 'aria-label': t('settings.bipTitle'), rows: 3 },
  });
  // "change" fires when the area loses the focus after its content changed.
  area.addEventListener('change', () => void saveField('bipDescription', area.value === '' ? undefined : area.value));
  return card(t('settings.bipTitle'), h('p', { class: 'settings-text' }, t('settings.bipText')), area);
}

/** The links' texts: a message key, or a name shown as published. */
const LEARN_MORE: readonly { text: MessageKey | { name: string }; href: string; newWindow: boolean }[] = [
  { text: 'settings.linkGuide', href: '#/guide', newWindow: false },
  { text: { name: FERTILITYCARE_LABEL }, href: FERTILITYCARE_URL, newWindow: true },
  { text: { name: 'Saint Paul VI Institute' }, href: SAINT_PAUL_VI_URL, newWindow: true },
  { text: 'settings.linkAcknowledgments', href: '/acknowledgments', newWindow: true },
  { text: 'settings.linkPrivacy', href: '#/privacy', newWindow: false },
  { text: 'settings.linkTerms', href: '#/terms', newWindow: false },
  { text: 'settings.linkCookies', href: '#/cookies', newWindow: false },
];

function learnMoreCard(): HTMLElement {
  return card(
    t('settings.learnMoreTitle'),
    h(
      'div',
      { class: 'settings-links' },
      LEARN_MORE.map(({ text, href, newWindow }) =>
        h(
          'a',
          {
            class: 'btn btn-secondary btn-block settings-link',
            href,
            ...(newWindow ? { target: '_blank', rel: 'noopener noreferrer' } : {}),
          },
          typeof text === 'string' ? t(text) : text.name,
        ),
      ),
    ),
  );
}

const externalLink = (href: string, text: string): HTMLAnchorElement =>
  h('a', { href, target: '_blank', rel: 'noopener noreferrer' }, text);

function disclaimer(): HTMLElement {
  return h(
    'div',
    { class: 'disclaimer' },
    h(
      'p',
      null,
      rich(t('settings.disclaimerInstruction', { site: FERTILITYCARE_LABEL }), {
        link: (text) => externalLink(CENTRE_FINDER_URL, text),
      }),
    ),
    h('p', null, t('settings.disclaimerData')),
    h('p', null, t('settings.disclaimerAffiliation')),
  );
}

function creditLine(): HTMLElement {
  return h(
    'p',
    { class: 'settings-credit' },
    rich(t('settings.credit'), { link: (text) => (MAKER.site ? externalLink(MAKER.site, text) : document.createTextNode(text)) }),
  );
}

async function readSettingsOrDefaults(): Promise<Settings> {
  try {
    return await readSettings();
  } catch (error) {
    console.error('Could not read the settings', error);
    return { ...DEFAULT_SETTINGS };
  }
}

/**
 * The settings view: a column of cards built afresh from the stores. Only the
 * newest of overlapping renders adds anything to the container.
 */
export async function renderSettings(container: HTMLElement): Promise<void> {
  const token = beginRender(container);
  clear(container);
  const isCurrent = (): boolean => isCurrentRender(container, token);

  const settings = await readSettingsOrDefaults();
  if (!isCurrent()) return;
  const signedIn = await checkSignedIn();
  if (!isCurrent()) return;
  refreshAuthReminder();

  const view: SettingsRender = {
    container,
    settings,
    signedIn,
    isCurrent,
    rerender: () => void renderSettings(container).catch((error: unknown) => console.error('Settings failed to render', error)),
  };
  const column = h('div', { class: 'settings' });
  const account = await accountCards(view);
  if (!isCurrent()) return;
  const data = await dataManagementCard(view);
  if (!isCurrent()) return;
  column.append(
    ...account,
    data,
    ...autoBackupCards(view),
    defaultViewCard(view),
    themeCard(view),
    languageCard(),
    reminderCard(view),
    infertilePatternCard(view),
    feedbackCard(),
    learnMoreCard(),
    disclaimer(),
  );
  column.append(creditLine(), h('p', { class: 'settings-version' }, APP_VERSION_LINE));
  container.append(column);
}
