/**
 * The full privacy policy as the markup of the stand-alone page, written in
 * at build time (vite.config.ts) in the current catalogue's language: the
 * build installs English. Plain strings, no DOM.
 */
import { fullPolicySections, policyDateLine, policyIntro, type PolicyBlock, type PolicyRun } from './privacy-policy';

/** Where web/static/privacy/index.html takes the policy. */
export const PRIVACY_PLACEHOLDER = '<!-- privacy-policy -->';

const escapeText = (text: string): string => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeAttr = (text: string): string => escapeText(text).replace(/"/g, '&quot;');

function runHtml(run: PolicyRun): string {
  if (typeof run === 'string') return escapeText(run);
  if ('strong' in run) return `<strong>${escapeText(run.strong)}</strong>`;
  if ('em' in run) return `<em>${escapeText(run.em)}</em>`;
  if ('code' in run) return `<code>${escapeText(run.code)}</code>`;
  // The page lives beside the app: a route goes through the app's page.
  if ('href' in run) return `<a href="${escapeAttr(run.href.startsWith('#') ? `/${run.href}` : run.href)}">${escapeText(run.text)}</a>`;
  return `<a href="mailto:${escapeAttr(run.mail)}">${escapeText(run.mail)}</a>`;
}

const runsHtml = (runs: PolicyRun[]): string => runs.map(runHtml).join('');
const cells = (tag: 'th' | 'td', texts: string[]): string => texts.map((t) => `<${tag}>${escapeText(t)}</${tag}>`).join('');

/** One block as lines, each starting with `indent`. */
function blockLines(block: PolicyBlock, indent: string): string[] {
  if ('para' in block) return [`${indent}<p>${runsHtml(block.para)}</p>`];
  if ('subheading' in block) return [`${indent}<h3>${runsHtml(block.subheading)}</h3>`];
  if ('bullets' in block)
    return [`${indent}<ul>`, ...block.bullets.map((item) => `${indent}  <li>${runsHtml(item)}</li>`), `${indent}</ul>`];
  if ('tinted' in block)
    return [`${indent}<div class="tinted">`, ...block.tinted.flatMap((b) => blockLines(b, `${indent}  `)), `${indent}</div>`];
  const { head, rows } = block.table;
  return [
    `${indent}<div class="table-wrap">`,
    `${indent}  <table>`,
    `${indent}    <thead><tr>${cells('th', head)}</tr></thead>`,
    `${indent}    <tbody>`,
    ...rows.map((row) => `${indent}      <tr>${cells('td', row)}</tr>`),
    `${indent}    </tbody>`,
    `${indent}  </table>`,
    `${indent}</div>`,
  ];
}

/** The effective date, introduction and numbered sections, one blank line before each section. */
export function fullPolicyHtml(withAnalytics: boolean, indent = ''): string {
  return [
    `${indent}<p>${runsHtml(policyDateLine())}</p>`,
    `${indent}<p>${runsHtml(policyIntro())}</p>`,
    ...fullPolicySections(withAnalytics).flatMap((s) => [
      '',
      `${indent}<h2>${escapeText(s.heading)}</h2>`,
      ...s.blocks.flatMap((b) => blockLines(b, indent)),
    ]),
  ].join('\n');
}

/** The stand-alone page with its placeholder replaced by the full policy, at the placeholder's indentation. */
export function fillPrivacyPage(html: string, withAnalytics: boolean): string {
  const lines = html.split('\n');
  const at = lines.findIndex((line) => line.trim() === PRIVACY_PLACEHOLDER);
  if (at < 0 || lines.findIndex((line, i) => i > at && line.includes(PRIVACY_PLACEHOLDER)) >= 0) {
    throw new Error(`the privacy page needs exactly one line "${PRIVACY_PLACEHOLDER}"`);
  }
  const indent = /^[ \t]*/.exec(lines[at]!)![0];
  return [...lines.slice(0, at), fullPolicyHtml(withAnalytics, indent), ...lines.slice(at + 1)].join('\n');
}
