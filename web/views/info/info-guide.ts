import { h } from '../shell/dom';
import { GUIDE_SOURCES, REFERENCE_BOOK } from './guide-sources';
import { FERTILITYCARE_URL, TRADEMARK_NOTICE } from './info-links';
import { bullets, outsideLink, para, section, showInfoView, strong, type InfoSection } from './info-layout';

type Entry = readonly [code: string, meaning: string];

/** A list of codes, each a bold code and its meaning. */
const codeList = (entries: readonly Entry[]): HTMLUListElement =>
  bullets(...entries.map(([code, meaning]): (Node | string)[] => [strong(code), ` — ${meaning}`]));

const BLEEDING: readonly Entry[] = [
  ['H', 'Heavy flow'],
  ['M', 'Moderate flow'],
  ['L', 'Light flow'],
  ['VL', 'Very light flow / spotting'],
  ['B', 'Brown or black bleeding (old blood)'],
];
const NON_MUCUS: readonly Entry[] = [
  ['0', 'Dry — no discharge observed'],
  ['2', 'Damp without lubrication (no mucus)'],
  ['2W', 'Wet without lubrication (no mucus)'],
  ['4', 'Shiny without lubrication (no mucus, but wet appearance)'],
];
const MUCUS: readonly Entry[] = [
  ['6', 'Sticky (stretches ¼ inch)'],
  ['8', 'Tacky (stretches ½–¾ inch)'],
  ['10', 'Stretchy (stretches 1+ inch)'],
  ['10DL', 'Damp / lubricative'],
  ['10SL', 'Shiny / lubricative'],
  ['10WL', 'Wet / lubricative'],
];
const CHARACTERISTICS: readonly Entry[] = [
  ['C', 'Cloudy (white)'],
  ['K', 'Clear (peak-type)'],
  ['L', 'Lubricative (peak-type)'],
  ['P', 'Pasty (creamy)'],
  ['G', 'Gummy (gluey)'],
  ['B', 'Brown'],
  ['Y', 'Yellow (even pale yellow)'],
];
const FREQUENCY: readonly Entry[] = [
  ['x1', 'Once'],
  ['x2', 'Twice'],
  ['x3', 'Three times'],
  ['AD', 'All day'],
];
const POST_PEAK: readonly Entry[] = [
  ['P+1', 'Day after peak-type mucus ends'],
  ['P+2', 'Second day after Peak'],
  ['P+3', 'Third day after Peak'],
  ['P+4 (end of day)', 'Resumption of infertile phase'],
];
const EXAMPLES: readonly Entry[] = [
  ['10KL x2', 'white stamp (peak-type): stretchy, clear and lubricative mucus, seen twice that day'],
  ['8CG x1', 'white stamp (non-peak mucus): tacky, cloudy and gummy mucus, seen once'],
  ['0', 'green stamp: dry, nothing observed'],
  ['M', 'red stamp: moderate menstrual flow'],
  ['VL B', 'red stamp: very light, brown bleeding'],
];
const STAMPS = [
  { colour: 'Red', swatch: 'red', meaning: 'Days of bleeding (H, M, L, VL, B)' },
  { colour: 'Green', swatch: 'green', meaning: 'Dry / non-mucus day — infertile' },
  { colour: 'White', swatch: 'white', meaning: 'Any day of cervical mucus discharge — possible fertility' },
  {
    colour: 'Yellow',
    swatch: 'yellow',
    meaning: 'Infertile pattern (Base Infertile Pattern) — your stable, unchanging baseline of observations',
  },
] as const;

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
          h('td', null, strong(s.colour)),
          h('td', null, s.meaning),
        ),
      ),
    ),
  );
}

function guideSections(): InfoSection[] {
  return [
    section(
      'Overview',
      para(
        'The Creighton Model FertilityCare™ System (CrMS) is a standardised, observation-based method of natural family planning. Each day you make a simple external observation and record it with a standard code. ',
        'Because it relies on what you observe every day rather than on calendar calculations, it works for cycles of any length, including long and irregular cycles.',
      ),
    ),
    section(
      'Daily Observation',
      para(
        'Observe every time you use the bathroom — before and after urinating and with bowel movements — by wiping with folded tissue from front to back and noting what you see and feel. At bedtime, record the most fertile sign of the whole day. Four properties are checked:',
      ),
      bullets(
        [strong('Stretch'), ' — how far the discharge stretches between the fingers'],
        [strong('Color'), ' — clear, cloudy (white), yellow or brown'],
        [strong('Consistency'), ' — for example pasty, gummy or smooth'],
        [strong('Sensation'), ' — whether wiping feels dry, smooth or lubricative (slippery)'],
      ),
      para('Only the most fertile sign of the day is recorded, even if it was seen just once.'),
    ),
    section(
      'Bleeding Codes',
      codeList(BLEEDING),
      para('On light and very light days keep checking for mucus as well: mucus can appear while there is still some bleeding.'),
    ),
    section('Vulvar Observations (Non-Mucus)', codeList(NON_MUCUS)),
    section(
      'Cervical Mucus Codes',
      codeList(MUCUS),
      para('Only 6, 8 and 10 and up (including the lubricative 10DL, 10SL and 10WL) mean mucus.'),
    ),
    section(
      'Peak-Type vs. Non-Peak-Type Mucus',
      para(
        strong('Peak-type'),
        ' mucus is clear (K), stretchy (10) or lubricative (L). ',
        strong('Non-peak-type'),
        ' mucus is everything else: sticky, tacky, cloudy, gummy or yellow.',
      ),
    ),
    section(
      'Mucus Characteristics',
      codeList(CHARACTERISTICS),
      h(
        'p',
        { class: 'guide-note' },
        'Modifiers combine: CK is cloudy and clear, PC is pasty and cloudy, and 6PC is sticky, pasty and cloudy mucus.',
      ),
    ),
    section('Frequency', codeList(FREQUENCY)),
    section(
      'Color-Coded Stamps',
      stampTable(),
      para('The 🐣 symbol marks possible fertility: it appears on mucus days and on the three count days after the Peak Day.'),
    ),
    section(
      'The Peak Day',
      h(
        'blockquote',
        { class: 'guide-quote' },
        'The last day of any mucus discharge that is clear (K), stretchy (10), or has the sensation of lubrication (L).',
      ),
      para('The Peak Day can only be identified in retrospect: on the next day, when the observation is non-peak-type mucus or dry.'),
    ),
    section('Post-Peak Count', codeList(POST_PEAK), para('The three count days carry numbered stamps (1, 2, 3) with the 🐣 symbol.')),
    section('Observation Code Examples', codeList(EXAMPLES)),
    section(
      'Important Reminder',
      para(
        'The Creighton Model should be learned with a certified FertilityCare Practitioner, who teaches the observations in person and reviews your chart with you. To find one near you, visit ',
        outsideLink(FERTILITYCARE_URL, 'FertilityCare Centers of America'),
        '.',
      ),
      h('p', { class: 'guide-fineprint' }, TRADEMARK_NOTICE),
    ),
    section(
      'Sources',
      h(
        'ol',
        { class: 'guide-sources' },
        GUIDE_SOURCES.map((s) => h('li', null, outsideLink(s.url, s.citation))),
      ),
    ),
  ];
}

/** The method guide, route "/guide". */
export function renderGuideView(container: HTMLElement): void {
  const card = h(
    'article',
    { class: 'card info-card info-guide' },
    h('h2', { class: 'info-title' }, 'Creighton Model FertilityCare™ System Guide'),
    h(
      'p',
      { class: 'guide-source-note' },
      'This guide is a short reminder of the method as it is taught. For the method and its medical background in depth, see ',
      h('em', null, REFERENCE_BOOK.title),
      `, by ${REFERENCE_BOOK.author} (${REFERENCE_BOOK.publisher}). Learn the method itself from a certified practitioner.`,
    ),
    guideSections().map((s) => h('section', { class: 'info-section' }, h('h3', { class: 'section-label' }, s.heading), s.body)),
  );
  showInfoView(container, card);
}
