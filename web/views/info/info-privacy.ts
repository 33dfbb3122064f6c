import { offeredAnalytics } from './consent';
import {
  appLink,
  bullets,
  effectiveDateLine,
  infoCard,
  mailLink,
  para,
  section,
  showInfoView,
  strong,
  type InfoSection,
} from './info-layout';
import { privacyViewSections, viewTitle, type PolicyRun, type PolicySection, type ViewBlock } from './privacy-policy';

function runNode(run: PolicyRun): Node | string {
  if (typeof run === 'string') return run;
  if ('strong' in run) return strong(run.strong);
  if ('href' in run) return appLink(run.href, run.text);
  if ('mail' in run) return mailLink(run.mail);
  throw new Error('the in-app privacy text uses plain, bold, route and address runs only');
}

const blockNode = (block: ViewBlock): HTMLElement =>
  'para' in block ? para(...block.para.map(runNode)) : bullets(...block.bullets.map((item) => item.map(runNode)));

const sectionOf = (s: PolicySection<ViewBlock>): InfoSection => section(s.heading, ...s.blocks.map(blockNode));

/** The privacy policy, route "/privacy". */
export function renderPrivacyView(container: HTMLElement): void {
  const sections = privacyViewSections(offeredAnalytics() !== null).map(sectionOf);
  showInfoView(container, infoCard('info-privacy', viewTitle(), effectiveDateLine(2026, 3, 21), sections));
}
