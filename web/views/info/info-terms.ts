import { t } from '../../core/i18n';
import { trademarkNotice } from './info-links';
import { bullets, effectiveDateLine, infoCard, para, richPara, section, showInfoView } from './info-layout';

/** The terms of use, route "/terms". */
export function renderTermsView(container: HTMLElement): void {
  const card = infoCard('info-terms', t('terms.title'), effectiveDateLine(2026, 3, 29), [
    section(t('terms.acceptanceHeading'), para(t('terms.acceptance'))),
    section(t('terms.serviceHeading'), para(t('terms.service'))),
    section(t('terms.medicalHeading'), para(t('terms.medical'))),
    section(t('terms.accountsHeading'), richPara('terms.accounts')),
    section(t('terms.privacyHeading'), richPara('terms.privacy')),
    section(
      t('terms.useHeading'),
      para(t('terms.useLead')),
      bullets(t('terms.useUnlawful'), t('terms.useAccess'), t('terms.useDisrupt'), t('terms.useReverse')),
    ),
    section(t('terms.propertyHeading'), para(t('terms.property', { trademarkNotice: trademarkNotice() }))),
    section(t('terms.warrantiesHeading'), para(t('terms.warranties'))),
    section(t('terms.liabilityHeading'), para(t('terms.liability'))),
    section(t('terms.terminationHeading'), para(t('terms.termination'))),
    section(t('terms.changesHeading'), para(t('terms.changes'))),
    section(t('terms.contactHeading'), richPara('terms.contact')),
  ]);
  showInfoView(container, card);
}
