// Bundled into test pages (exposeModule) to drive the account layer beside the app, on the same storage and cookie.
export { AuthClient } from '../../web/account/auth';
export { CryptoService } from '../../web/account/crypto';
export { ShareService } from '../../web/account/share';
export { syncService } from '../../web/account/sync';
export { ObservationService } from '../../web/data/observations';
export { db } from '../../web/data/db';
export { CycleService } from '../../web/data/cycles';
export { clearChartData } from '../../web/data/sync-store';
