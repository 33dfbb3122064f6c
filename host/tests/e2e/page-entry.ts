// Bundled (host/tests/e2e/page-modules.mjs) and loaded into the desktop
// program's page by the end-to-end tests: the account layer beside the app,
// on the same storage and through the same API proxy, plus the benchmark's
// generated history. The bundle has its own copy of the message catalogue,
// which speaks English.
import { setMessages } from '../../../web/core/i18n';
import english from '../../../web/core/messages/en';

setMessages('en', english);

export * from '../../../tests/e2e/account-entry';
export { generateHistory } from '../../../bench/cycles-history';
