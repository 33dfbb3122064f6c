// Settings and the account: the settings view, its cards, the account's sign-in, sync, backups and links from mails.
export { renderSettings } from './settings';
export { renderResetPassword, renderVerifyEmail } from './account-links';
export { checkSignedIn, startBackgroundSync } from './account-start';
