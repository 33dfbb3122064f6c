// The entry sheet: the form that records, edits or deletes one day, and the draft kept while it is open.
export { confirmDelete, openDaySheet, openObservationSheet, type ObservationSheetSource } from './sheet';
export { offerSheetDraft, takeSheetDraft } from './sheet-draft';
