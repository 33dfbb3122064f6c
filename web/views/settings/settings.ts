import '../../static/styles/settings.css';
import { DEFAULT_SETTINGS, type Settings, type Theme } from '../../core/records';
import { DEFAULT_REMINDER_TIME, isReminderTime, reminderTime } from '../../core/reminder';
import { hostBridge } from '../../data/host-bridge';
import { readSettings, writeSettingsField } from '../../data/settings';
import { storedKeys } from '../../data/storage';
import { beginRender, clear, h, isCurrentRender } from '../shell/dom';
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
    showToast('Could not save the setting', 'error');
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
    'Default View',
    toggleGroup(
      'Default View',
      [
        { value: 'chart', text: 'Chart' },
        { value: 'calendar', text: 'Calendar' },
      ],
      view.settings.defaultView,
      (v) => void choose(v),
    ),
    h(
      'div',
      { class: 'intercourse-toggle settings-sample-toggle' },
      createSwitch(storedKeys.forceSampleChart.get(), (on) => storedKeys.forceSampleChart.set(on), { ariaLabel: 'Show sample chart' }),
      h('span', null, 'Show sample chart'),
    ),
    hint('Display the example chart instead of your own — handy for showing the app to someone. Your data is untouched.'),
  );
}

const THEMES: readonly { value: Theme; text: string }[] = [
  { value: 'system', text: 'System' },
  { value: 'light', text: 'Light' },
  { value: 'dark', text: 'Dark' },
];

function themeCard(view: SettingsRender): HTMLElement {
  const choose = async (theme: Theme): Promise<void> => {
    if (!(await saveField('theme', theme))) return;
    applyTheme(theme);
    view.rerender();
  };
  return card(
    'Theme',
    toggleGroup('Theme', THEMES, view.settings.theme ?? 'system', (v) => void choose(v)),
    h(
      'div',
      { class: 'intercourse-toggle settings-a11y-toggle' },
      createSwitch(accessibilityOn(), (on) => setAccessibilityOption(on), { ariaLabel: 'Accessibility' }),
      h('span', null, 'Accessibility'),
    ),
    hint('Stronger contrast, a shape for each stamp colour, full names for screen readers, and pinch zoom.'),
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
    attrs: { 'aria-label': 'Reminder time', required: true },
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
    'Daily Reminder',
    h(
      'div',
      { class: 'intercourse-toggle settings-reminder-toggle' },
      createSwitch(
        view.settings.dailyReminder === true,
        (on) => void saveField('dailyReminder', on ? true : undefined).then(recheckReminder),
        {
          ariaLabel: 'Remind me to record the day',
        },
      ),
      h('span', null, 'Remind me to record the day'),
    ),
    h('label', { class: 'settings-reminder-row' }, h('span', null, 'at'), time),
    hint(
      hostBridge()
        ? 'On days you haven’t recorded yet, Tessary reminds you at this time with a desktop notification, even when its window is closed.'
        : 'On days you haven’t recorded yet, Tessary reminds you when you first open it after this time.',
    ),
  );
}

function infertilePatternCard(view: SettingsRender): HTMLElement {
  const area = h('textarea', {
    class: 'settings-bip',
    placeholder: 'e.g., Dry, nothing to see or touch',
    value: view.settings.bipDescription ?? '',
    attrs: { 'aria-label': 'Infertile pattern', rows: 3 },
  });
  // "change" fires when the area loses the focus after its content changed.
  area.addEventListener('change', () => void saveField('bipDescription', area.value === '' ? undefined : area.value));
  return card(
    'Infertile pattern',
    h(
      'p',
      { class: 'settings-text' },
      'Describe your stable, unchanging baseline pattern as identified with your FertilityCare Practitioner. ',
      '(Also known as your Base Infertile Pattern, or BIP.)',
    ),
    area,
  );
}

const LEARN_MORE: readonly { text: string; href: string; newWindow: boolean }[] = [
  { text: 'CrMS System Guide', href: '#/guide', newWindow: false },
  { text: FERTILITYCARE_LABEL, href: FERTILITYCARE_URL, newWindow: true },
  { text: 'Saint Paul VI Institute', href: SAINT_PAUL_VI_URL, newWindow: true },
  { text: 'Acknowledgments', href: '/acknowledgments', newWindow: true },
  { text: 'Privacy Policy', href: '#/privacy', newWindow: false },
  { text: 'Terms of Use', href: '#/terms', newWindow: false },
  { text: 'Cookie Policy', href: '#/cookies', newWindow: false },
];

function learnMoreCard(): HTMLElement {
  return card(
    'Learn More',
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
          text,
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
      'This app is a personal charting tool and is not a substitute for instruction from a certified FertilityCare Practitioner. ',
      'The Creighton Model FertilityCare™ System should be learned through proper instruction. To find an instructor in your area, visit ',
      externalLink(CENTRE_FINDER_URL, FERTILITYCARE_LABEL),
      '.',
    ),
    h(
      'p',
      null,
      'All data is stored locally on your device. If you sign in, your data is end-to-end encrypted before being backed up to our server for cross-device access — no one else can read it, not even us.',
    ),
    h(
      'p',
      null,
      'This app is an independent project and is not affiliated with, endorsed by, or sponsored by FertilityCare Centers of America, Creighton University, or the Saint Paul VI Institute. ',
      'Creighton Model FertilityCare™ System is a trademark of FertilityCare Centers of America. Used here for descriptive purposes only.',
    ),
  );
}

function creditLine(): HTMLElement | null {
  if (!MAKER.name) return null;
  return h('p', { class: 'settings-credit' }, 'Built by ', MAKER.site ? externalLink(MAKER.site, MAKER.name) : MAKER.name);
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
    reminderCard(view),
    infertilePatternCard(view),
    feedbackCard(),
    learnMoreCard(),
    disclaimer(),
  );
  const credit = creditLine();
  if (credit) column.append(credit);
  column.append(h('p', { class: 'settings-version' }, APP_VERSION_LINE));
  container.append(column);
}
