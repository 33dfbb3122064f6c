import { t, type MessageKey } from '../../core/i18n';
import { h, rich } from '../shell/dom';
import { citationText, GUIDE_SOURCES, REFERENCE_BOOK } from './guide-sources';
import { FERTILITYCARE_URL, trademarkNotice } from './info-links';
import { bullets, outsideLink, para, richText, section, showInfoView, strong, type InfoSection } from './info-layout';

/** A code as written on the chart (or a text key where it carries words) and the key of its meaning. */
type Entry = readonly [code: string | { key: MessageKey }, meaning: MessageKey];

/** A list of codes, each a bold code and its meaning. */
const codeList = (entries: readonly Entry[]): HTMLUListElement =>
  bullets(
    ...entries.map(([code, meaning]): (Node | string)[] => [strong(typeof code === 'string' ? code : t(code.key)), ` — ${t(meaning)}`]),
  );

const BLEEDING: readonly Entry[] = [
  ['H', 'guide.bleedingH'],
  ['M', 'guide.bleedingM'],
  ['L', 'guide.bleedingL'],
  ['VL', 'guide.bleedingVL'],
  ['B', 'guide.bleedingB'],
];
const NON_MUCUS: readonly Entry[] = [
  ['0', 'guide.vulvar0'],
  ['2', 'guide.vulvar2'],
  ['2W', 'guide.vulvar2W'],
  ['4', 'guide.vulvar4'],
];
const MUCUS: readonly Entry[] = [
  ['6', 'guide.mucus6'],
  ['8', 'guide.mucus8'],
  ['10', 'guide.mucus10'],
  ['10DL', 'guide.mucus10DL'],
  ['10SL', 'guide.mucus10SL'],
  ['10WL', 'guide.mucus10WL'],
];
const CHARACTERISTICS: readonly Entry[] = [
  ['C', 'guide.characteristicC'],
  ['K', 'guide.characteristicK'],
  ['L', 'guide.characteristicL'],
  ['P', 'guide.characteristicP'],
  ['G', 'guide.characteristicG'],
  ['B', 'guide.characteristicB'],
  ['Y', 'guide.characteristicY'],
];
const FREQUENCY: readonly Entry[] = [
  ['x1', 'guide.frequencyX1'],
  ['x2', 'guide.frequencyX2'],
  ['x3', 'guide.frequencyX3'],
  ['AD', 'guide.frequencyAD'],
];
const POST_PEAK: readonly Entry[] = [
  ['P+1', 'guide.postPeak1'],
  ['P+2', 'guide.postPeak2'],
  ['P+3', 'guide.postPeak3'],
  [{ key: 'guide.postPeak4Code' }, 'guide.postPeak4'],
];
const EXAMPLES: readonly Entry[] = [
  ['10KL x2', 'guide.example10KL'],
  ['8CG x1', 'guide.example8CG'],
  ['0', 'guide.example0'],
  ['M', 'guide.exampleM'],
  ['VL B', 'guide.exampleVLB'],
];
const STAMPS = [
  { colour: 'guide.stampRed', swatch: 'red', meaning: 'guide.stampRedMeaning' },
  { colour: 'guide.stampGreen', swatch: 'green', meaning: 'guide.stampGreenMeaning' },
  { colour: 'guide.stampWhite', swatch: 'white', meaning: 'guide.stampWhiteMeaning' },
  { colour: 'guide.stampYellow', swatch: 'yellow', meaning: 'guide.stampYellowMeaning' },
] as const satisfies readonly { colour: MessageKey; swatch: string; meaning: MessageKey }[];

function stampTable(): HTMLTableElement {
  return h(
    'table',
    { class: 'guide-stamps' },
    h(
      'tbody',
      null,
      STAMPS.map((s) =>
        h(
          'tr',
          null,
          h(
            'td',
            { class: 'guide-swatch-cell' },
            h('span', { class: ['guide-swatch', `guide-swatch--${s.swatch}`], attrs: { 'aria-hidden': 'true' } }),
          ),
          h('td', null, strong(t(s.colour))),
          h('td', null, t(s.meaning)),
        ),
      ),
    ),
  );
}

function guideSections(): InfoSection[] {
  return [
    section(t('guide.overviewHeading'), para(t('guide.overview'))),
    section(
      t('guide.observationHeading'),
      para(t('guide.observation')),
      bullets(
        richText('guide.propertyStretch'),
        richText('guide.propertyColor'),
        richText('guide.propertyConsistency'),
        richText('guide.propertySensation'),
      ),
      para(t('guide.observationMostFertile')),
    ),
    section(t('guide.bleedingHeading'), codeList(BLEEDING), para(t('guide.bleedingNote'))),
    section(t('guide.vulvarHeading'), codeList(NON_MUCUS)),
    section(t('guide.mucusHeading'), codeList(MUCUS), para(t('guide.mucusNote'))),
    section(t('guide.peakTypeHeading'), para(...richText('guide.peakType'))),
    section(t('guide.characteristicsHeading'), codeList(CHARACTERISTICS), h('p', { class: 'guide-note' }, t('guide.characteristicsNote'))),
    section(t('guide.frequencyHeading'), codeList(FREQUENCY)),
    section(t('guide.stampsHeading'), stampTable(), para(t('guide.stampsBaby'))),
    section(
      t('guide.peakDayHeading'),
      h('blockquote', { class: 'guide-quote' }, t('guide.peakDayQuote')),
      para(t('guide.peakDayRetrospect')),
    ),
    section(t('guide.postPeakHeading'), codeList(POST_PEAK), para(t('guide.postPeakStamps'))),
    section(t('guide.examplesHeading'), codeList(EXAMPLES)),
    section(
      t('guide.reminderHeading'),
      para(...rich(t('guide.reminder'), { link: (text) => outsideLink(FERTILITYCARE_URL, text) })),
      h('p', { class: 'guide-fineprint' }, trademarkNotice()),
    ),
    section(
      t('guide.sourcesHeading'),
      h(
        'ol',
        { class: 'guide-sources' },
        GUIDE_SOURCES.map((s) => h('li', null, outsideLink(s.url, citationText(s)))),
      ),
    ),
  ];
}

/** The method guide, route "/guide". */
export function renderGuideView(container: HTMLElement): void {
  const card = h(
    'article',
    { class: 'card info-card info-guide' },
    h('h2', { class: 'info-title' }, t('guide.title')),
    h('p', { class: 'guide-source-note' }, rich(t('guide.sourceNote', REFERENCE_BOOK), { book: (text) => h('em', null, text) })),
    guideSections().map((s) => h('section', { class: 'info-section' }, h('h3', { class: 'section-label' }, s.heading), s.body)),
  );
  showInfoView(container, card);
}
