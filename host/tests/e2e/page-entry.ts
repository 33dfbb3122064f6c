// Bundled (host/tests/e2e/page-modules.mjs) and loaded into the desktop
// program's page by the end-to-end tests: the account layer beside the app,
// on the same storage and through the same API proxy, plus the benchmark's
// generated history.
export * from '../../../tests/e2e/account-entry';
export { generateHistory } from '../../../bench/cycles-history';
