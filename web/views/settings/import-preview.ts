/**
 * The import preview: what a backup would add, the days that differ from the
 * stored ones with a choice for each, and the records refused. Nothing is
 * written until she confirms; then it says what was done.
 */
import '../../static/styles/import-preview.css';
import type { DayChoice, ImportOutcome, ImportPlan } from '../../core/import-plan';
import type { LocalDate } from '../../core/records';
import { ChartTransfer } from '../../data/transfer';
import { t } from '../../core/i18n';
import { h } from '../shell/dom';
import { openModal, type Modal } from '../shell/modal';
import { dayLabel, daySummary, nothingToImport, outcomeText, planText, runLabels } from './import-summary';

/** Differing days drawn at first and per "Show more": a backup of another chart can differ on thousands. */
const ROWS_PER_STEP = 50;

const messageOf = (error: unknown): string => (error instanceof Error && error.message ? error.message : String(error));

/**
 * Reads `text` as a backup and shows the preview; `source` names it (a file
 * name). A file that is no backup shows "Import failed: …" and writes
 * nothing. Resolves when the preview has closed, imported or not.
 */
export async function openImportPreview(text: string, source: string): Promise<void> {
  let plan: ImportPlan;
  try {
    plan = await ChartTransfer.previewImport(text);
  } catch (error) {
    window.alert(t('settings.importFailed', { error: messageOf(error) }));
    return;
  }
  await new Promise<void>((resolve) => {
    let writing = false;
    const modal = openModal({
      label: t('settings.importPreviewLabel'),
      contentClass: 'import-preview',
      canClose: () => !writing,
      onClose: () => resolve(),
    });
    drawPreview(modal, plan, source, (busy) => {
      writing = busy;
    });
  });
}

/** A section under its title, which carries the count: "New days (3)". */
function section(title: string, ...children: (Node | false)[]): HTMLElement {
  return h('section', { class: 'import-section' }, h('h3', { class: 'import-section-title' }, title), ...present(...children));
}

function drawPreview(modal: Modal, plan: ImportPlan, source: string, setWriting: (busy: boolean) => void): void {
  const choices = new Map<LocalDate, DayChoice>(plan.differing.map((d) => [d.date, 'mine']));
  const message = h('p', { class: 'import-message', attrs: { role: 'alert' } });
  const nothing = nothingToImport(plan);

  const confirm = h('button', { type: 'button', class: 'btn btn-primary btn-block import-confirm' }, t('settings.importButton'));
  const cancel = modal.closeButton({
    class: 'btn btn-secondary btn-block',
    text: t(nothing ? 'settings.close' : 'settings.cancel'),
    label: t(nothing ? 'settings.close' : 'settings.cancel'),
  });
  confirm.addEventListener('click', async () => {
    confirm.disabled = true;
    cancel.disabled = true;
    confirm.classList.add('btn-loading');
    message.textContent = '';
    setWriting(true);
    let outcome: ImportOutcome;
    try {
      outcome = await ChartTransfer.applyImport(plan, choices);
    } catch (error) {
      setWriting(false);
      message.textContent = t('settings.importFailedNothing', { error: messageOf(error) });
      confirm.disabled = false;
      cancel.disabled = false;
      confirm.classList.remove('btn-loading');
      return;
    }
    setWriting(false);
    drawOutcome(modal, outcome);
  });

  modal.content.replaceChildren(
    ...present(
      h('h2', { class: 'import-title' }, t('settings.importTitle')),
      h('p', { class: 'import-source' }, source),
      h('p', { class: 'import-lead' }, planText(plan)),
      nothing && h('p', { class: 'import-lead' }, t('settings.nothingToImport')),
      plan.added.length > 0 && addedSection(plan),
      plan.differing.length > 0 && differingSection(plan, choices),
      plan.refused.length > 0 && refusedSection(plan),
      message,
      h('div', { class: 'import-actions' }, !nothing && confirm, cancel),
    ),
  );
}

const addedSection = (plan: ImportPlan): HTMLElement =>
  section(
    t('settings.importNewDays', { count: plan.added.length }),
    h(
      'ul',
      { class: 'import-runs' },
      runLabels(plan.added.map((o) => o.date)).map((label) => h('li', null, label)),
    ),
  );

const refusedSection = (plan: ImportPlan): HTMLElement =>
  section(
    t('settings.importRefused', { count: plan.refused.length }),
    h('p', { class: 'import-hint' }, t('settings.importRefusedHint')),
    h(
      'ul',
      { class: 'import-refused' },
      plan.refused.map((r) => h('li', null, r.message)),
    ),
  );

const present = (...items: (Node | false)[]): Node[] => items.filter((n): n is Node => n !== false);

function differingSection(plan: ImportPlan, choices: Map<LocalDate, DayChoice>): HTMLElement {
  const list = h('div', { class: 'import-days' });
  let shown = 0;
  const more = h('button', { type: 'button', class: 'btn btn-secondary btn-block import-more' });
  const showMore = (): void => {
    const next = plan.differing.slice(shown, shown + ROWS_PER_STEP);
    list.append(...next.map((day, i) => dayRow(day, shown + i, choices)));
    shown += next.length;
    const left = plan.differing.length - shown;
    more.hidden = left === 0;
    more.textContent = t('settings.importShowMore', { shown: Math.min(left, ROWS_PER_STEP), left });
  };
  more.addEventListener('click', showMore);
  showMore();

  const setAll = (choice: DayChoice) => (): void => {
    for (const day of plan.differing) choices.set(day.date, choice);
    for (const input of list.querySelectorAll<HTMLInputElement>('input[type="radio"]')) input.checked = input.value === choice;
  };
  return section(
    t('settings.importDiffering', { count: plan.differing.length }),
    h('p', { class: 'import-hint' }, t('settings.importDifferingHint')),
    h(
      'div',
      { class: 'import-all' },
      h('button', { type: 'button', class: 'btn btn-secondary', on: { click: setAll('mine') } }, t('settings.keepAllMine')),
      h('button', { type: 'button', class: 'btn btn-secondary', on: { click: setAll('backup') } }, t('settings.takeAllBackup')),
    ),
    list,
    more,
  );
}

function dayRow(day: ImportPlan['differing'][number], index: number, choices: Map<LocalDate, DayChoice>): HTMLElement {
  const name = `import-day-${index}`;
  const option = (choice: DayChoice, label: string): HTMLElement => {
    const input = h('input', { type: 'radio', name, value: choice, checked: choices.get(day.date) === choice });
    input.addEventListener('change', () => {
      if (input.checked) choices.set(day.date, choice);
    });
    return h('label', { class: 'import-option' }, input, label);
  };
  return h(
    'fieldset',
    { class: 'import-day', dataset: { date: day.date } },
    h('legend', { class: 'import-day-date' }, dayLabel(day.date)),
    h('div', { class: 'import-version' }, h('span', { class: 'import-version-name' }, t('settings.versionYours')), daySummary(day.mine)),
    h('div', { class: 'import-version' }, h('span', { class: 'import-version-name' }, t('settings.versionBackup')), daySummary(day.backup)),
    h('div', { class: 'import-options' }, option('mine', t('settings.keepMine')), option('backup', t('settings.takeBackup'))),
  );
}

function drawOutcome(modal: Modal, outcome: ImportOutcome): void {
  const done = modal.closeButton({ class: 'btn btn-primary btn-block', text: t('settings.done'), label: t('settings.done') });
  modal.content.replaceChildren(
    h('h2', { class: 'import-title' }, t('settings.importDone')),
    h('p', { class: 'import-lead import-outcome', attrs: { role: 'status' } }, outcomeText(outcome)),
    h('div', { class: 'import-actions' }, done),
  );
  requestAnimationFrame(() => done.focus({ preventScroll: true }));
}
