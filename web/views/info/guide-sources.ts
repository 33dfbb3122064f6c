import { t, type MessageKey } from '../../core/i18n';

/** An outside reference of the method guide: a published work cited as published, or a site described in the current language. */
export type GuideSource = { citation: string; url: string } | { described: MessageKey; url: string };

export const citationText = (source: GuideSource): string => ('citation' in source ? source.citation : t(source.described));

/** The method's reference book, named in the guide's source note. */
export const REFERENCE_BOOK = {
  title: 'The NaProTECHNOLOGY Revolution: Unleashing the Power in a Woman\u2019s Cycle',
  author: 'Thomas W. Hilgers, MD',
  publisher: 'Beaufort Books, 2010',
} as const;

const pubmedTitle = (title: string): string => `https://pubmed.ncbi.nlm.nih.gov/?term=${encodeURIComponent(title)}`;

/** Each entry checked against the publisher, PubMed or the organisation's own site. */
export const GUIDE_SOURCES: readonly GuideSource[] = [
  {
    citation:
      'Hilgers TW, Stanford JB. Creighton Model NaProEducation Technology for avoiding pregnancy. Use effectiveness. J Reprod Med. 1998;43(6):495–502.',
    url: 'https://pubmed.ncbi.nlm.nih.gov/9653695/',
  },
  {
    citation:
      'Fehring RJ, Lawrence D, Philpot C. Use effectiveness of the Creighton model ovulation method of natural family planning. J Obstet Gynecol Neonatal Nurs. 1994;23(4):303–309.',
    url: 'https://doi.org/10.1111/j.1552-6909.1994.tb01881.x',
  },
  {
    citation:
      'Howard MP, Stanford JB. Pregnancy probabilities during use of the Creighton Model Fertility Care System. Arch Fam Med. 1999;8(5):391–402.',
    url: 'https://doi.org/10.1001/archfami.8.5.391',
  },
  {
    citation:
      'Stanford JB, Smith KR, Dunson DB. Vulvar mucus observations and the probability of pregnancy. Obstet Gynecol. 2003;101(6):1285–1293.',
    url: 'https://doi.org/10.1016/S0029-7844(03)00358-2',
  },
  {
    citation:
      'Stanford JB, Parnell TA, Boyle PC. Outcomes from treatment of infertility with natural procreative technology in an Irish general practice. J Am Board Fam Med. 2008;21(5):375–384.',
    url: pubmedTitle('Outcomes from treatment of infertility with natural procreative technology in an Irish general practice'),
  },
  {
    citation:
      'Boyle PC, de Groot T, Andralojc KM, Parnell TA. Healthy singleton pregnancies from restorative reproductive medicine (RRM) after failed IVF. Front Med (Lausanne). 2018;5:210.',
    url: 'https://doi.org/10.3389/fmed.2018.00210',
  },
  {
    citation:
      'Najmabadi S, Schliep KC, Simonsen SE, Porucznik CA, Egger MJ, Stanford JB. Cervical mucus patterns and the fertile window in women without known subfertility: a pooled analysis of three cohorts. Hum Reprod. 2021;36(7):1784–1795.',
    url: 'https://doi.org/10.1093/humrep/deab049',
  },
  {
    citation:
      'Stanford JB, et al. Pregnancies, intentions, and fertility behaviors during use of the Creighton Model FertilityCare System after initial intention to avoid pregnancy. PLoS One. 2025;20(7):e0328806.',
    url: 'https://doi.org/10.1371/journal.pone.0328806',
  },
  {
    citation:
      'Hilgers TW, Bailey AJ, Prebil AM. Natural family planning IV. The identification of postovulatory infertility. Obstet Gynecol. 1981;58(3):345–350.',
    url: pubmedTitle('Natural family planning IV. The identification of postovulatory infertility'),
  },
  {
    citation:
      'World Health Organization, Task Force on Methods for the Determination of the Fertile Period. A prospective multicentre trial of the ovulation method of natural family planning. I. The teaching phase. Fertil Steril. 1981;36(2):152–158.',
    url: 'https://pubmed.ncbi.nlm.nih.gov/7021189/',
  },
  {
    citation:
      'Wilcox AJ, Weinberg CR, Baird DD. Timing of sexual intercourse in relation to ovulation. Effects on the probability of conception, survival of the pregnancy, and sex of the baby. N Engl J Med. 1995;333(23):1517–1521.',
    url: 'https://doi.org/10.1056/NEJM199512073332301',
  },
  {
    citation:
      'Dunson DB, Baird DD, Wilcox AJ, Weinberg CR. Day-specific probabilities of clinical pregnancy based on two studies with imperfect measures of ovulation. Hum Reprod. 1999;14(7):1835–1839.',
    url: 'https://doi.org/10.1093/humrep/14.7.1835',
  },
  {
    citation:
      'Scarpa B, Dunson DB, Colombo B. Cervical mucus secretions on the day of intercourse: an accurate marker of highly fertile days. Eur J Obstet Gynecol Reprod Biol. 2006;125:72–78.',
    url: 'https://www.ejog.org/article/S0301-2115(05)00411-2/fulltext',
  },
  {
    citation:
      'Peragallo Urrutia R, Polis CB, Jensen ET, Greene ME, Kennedy E, Stanford JB. Effectiveness of fertility awareness-based methods for pregnancy prevention: a systematic review. Obstet Gynecol. 2018;132(3):591–604.',
    url: 'https://doi.org/10.1097/AOG.0000000000002784',
  },
  {
    citation:
      'Duane M, Stanford JB, Porucznik CA, Vigil P. Fertility awareness-based methods for women\u2019s health and family planning. Front Med (Lausanne). 2022;9:858977.',
    url: 'https://doi.org/10.3389/fmed.2022.858977',
  },
  {
    citation: `Hilgers TW. ${REFERENCE_BOOK.title}. ${REFERENCE_BOOK.publisher}.`,
    url: 'https://www.everand.com/book/393349902/The-NaPro-Technology-Revolution-Unleashing-the-Power-in-a-Woman-s-Cycle',
  },
  {
    described: 'guide.sourceFertilityCare',
    url: 'https://www.fertilitycare.org/',
  },
  {
    described: 'guide.sourceSaintPaulVI',
    url: 'https://popepaulvi.com/',
  },
  {
    described: 'guide.sourceAafcp',
    url: 'https://aafcp.net/',
  },
  {
    described: 'guide.sourceFacts',
    url: 'https://www.factsaboutfertility.org/research/vulvar-mucus-observations-and-the-probability-of-pregnancy/',
  },
];
