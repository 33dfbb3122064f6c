/**
 * The import preview: what a backup would add, the days that differ from the
 * stored ones with a choice for each, and the records refused. Nothing is
 * written until she confirms; then it says what was done.
 */
import '../../static/styles/import-preview.css';
import type { DayChoice, ImportOutcome, ImportPlan } from '../../core/import-plan';
import type { LocalDate } from '../../core/records';
import { ChartTransfer } from '../../data/transfer';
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
    window.alert(`Import failed: ${messageOf(error)}`);
    return;
  }
  await new Promise<void>((resolve) => {
    let writing = false;
    const modal = openModal({
      label: 'Import preview',
      contentClass: 'import-preview',
      canClose: () => !writing,
      onClose: () => resolve(),
    });
    drawPreview(modal, plan, source, (busy) => {
      writing = busy;
    });
  });
}

function section(title: string, count: number, ...children: (Node | false)[]): HTMLElement {
  return h(
    'section',
    { class: 'import-section' },
    h('h3', { class: 'import-section-title' }, `${title} (${count})`),
    ...present(...children),
  );
}

function drawPreview(modal: Modal, plan: ImportPlan, source: string, setWriting: (busy: boolean) => void): void {
  const choices = new Map<LocalDate, DayChoice>(plan.differing.map((d) => [d.date, 'mine']));
  const message = h('p', { class: 'import-message', attrs: { role: 'alert' } });
  const nothing = nothingToImport(plan);

  const confirm = h('button', { type: 'button', class: 'btn btn-primary btn-block import-confirm' }, 'Import');
  const cancel = modal.closeButton({
    class: 'btn btn-secondary btn-block',
    text: nothing ? 'Close' : 'Cancel',
    label: nothing ? 'Close' : 'Cancel',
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
      message.textContent = `Import failed: ${messageOf(error)}. Nothing was imported.`;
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
      h('h2', { class: 'import-title' }, 'Import a backup'),
      h('p', { class: 'import-source' }, source),
      h('p', { class: 'import-lead' }, planText(plan)),
      nothing && h('p', { class: 'import-lead' }, 'Nothing to import: every day of this backup is already stored here.'),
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
    'New days',
    plan.added.length,
    h(
      'ul',
      { class: 'import-runs' },
      runLabels(plan.added.map((o) => o.date)).map((label) => h('li', null, label)),
    ),
  );

const refusedSection = (plan: ImportPlan): HTMLElement =>
  section(
    'Refused',
    plan.refused.length,
    h('p', { class: 'import-hint' }, 'These records are not imported:'),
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
    more.textContent = `Show ${Math.min(left, ROWS_PER_STEP)} more of ${left}`;
  };
  more.addEventListener('click', showMore);
  showMore();

  const setAll = (choice: DayChoice) => (): void => {
    for (const day of plan.differing) choices.set(day.date, choice);
    for (const input of list.querySelectorAll<HTMLInputElement>('input[type="radio"]')) input.checked = input.value === choice;
  };
  return section(
    'Days that differ from yours',
    plan.differing.length,
    h('p', { class: 'import-hint' }, 'Choose for each day which version to keep. Yours stays unless you take the backup’s.'),
    h(
      'div',
      { class: 'import-all' },
      h('button', { type: 'button', class: 'btn btn-secondary', on: { click: setAll('mine') } }, 'Keep all mine'),
      h('button', { type: 'button', class: 'btn btn-secondary', on: { click: setAll('backup') } }, 'Take all from backup'),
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
    h('div', { class: 'import-version' }, h('span', { class: 'import-version-name' }, 'Yours'), daySummary(day.mine)),
    h('div', { class: 'import-version' }, h('span', { class: 'import-version-name' }, 'Backup'), daySummary(day.backup)),
    h('div', { class: 'import-options' }, option('mine', 'Keep mine'), option('backup', 'Take the backup’s')),
  );
}

function drawOutcome(modal: Modal, outcome: ImportOutcome): void {
  const done = modal.closeButton({ class: 'btn btn-primary btn-block', text: 'Done', label: 'Done' });
  modal.content.replaceChildren(
    h('h2', { class: 'import-title' }, 'Import done'),
    h('p', { class: 'import-lead import-outcome', attrs: { role: 'status' } }, outcomeText(outcome)),
    h('div', { class: 'import-actions' }, done),
  );
  requestAnimationFrame(() => done.focus({ preventScroll: true }));
}
