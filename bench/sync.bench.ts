/**
 * Account benchmark in headless Chromium against the real service:
 *   derive:   the account key from a password (PBKDF2-SHA-256, 600,000 iterations)
 *   upload:   reading, sealing and posting a 10-year copy (syncService.upload)
 *   download: fetching and opening that copy (syncService.fetchRemote)
 *   merge:    a merge of 10 years with 10% of the days changed on the server
 *             and 100 days deleted there, including writing them and the
 *             cycle evaluation
 * Figures are "minimum / median" in milliseconds; they go to stdout and
 * bench/results/sync.txt.
 */
import { mkdirSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { expect, it } from 'vitest';
import type { Observation } from '../web/core/records';
import { exposeModule, launchBrowser, openApp } from '../tests/e2e/harness';
import { startService } from '../tests/e2e/service';
import { generateHistory } from './cycles-history';

type Entry = typeof import('../tests/e2e/account-entry');
const REPEAT = 5;

const median = (xs: number[]): number => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const fig = (xs: number[]): string => `${Math.min(...xs).toFixed(0)} / ${median(xs).toFixed(0)}`;

it('measures key derivation, sealed upload and download, and a 10-year merge', async () => {
  const [browser, service] = await Promise.all([launchBrowser(), startService()]);
  try {
    const { page } = await openApp(browser, { origin: service.origin });
    await exposeModule(page, 'tests/e2e/account-entry.ts', 't');
    const run = <A, R>(fn: (t: Entry, arg: A) => Promise<R>, arg?: A): Promise<R> =>
      page.evaluate(([source, arg]) => new Function('t', 'arg', `return (${source})(t, arg)`)((window as unknown as { t: Entry }).t, arg), [
        fn.toString(),
        arg,
      ] as const) as Promise<R>;

    await run((t) => t.AuthClient.register('Bench', 'bench@example.org', 'a long bench password'));
    const derive: number[] = [];
    for (let i = 0; i < 3; i++) {
      derive.push(
        await run(async (t) => {
          const t0 = performance.now();
          await t.CryptoService.deriveAndStoreKey('a long bench password', 'c2FsdHNhbHRzYWx0c2FsdA==');
          return performance.now() - t0;
        }),
      );
    }

    const history = generateHistory(10);
    const changed = history
      .filter((_, i) => i % 10 === 3)
      .map((o): Observation => ({
        ...o,
        frequency: o.frequency === 'x1' ? 'x2' : 'x1',
        notes: 'changed elsewhere',
        updatedAt: '2026-06-01T00:00:00.000Z',
      }));
    // 100 days deleted on another device after they were recorded (within the kept deletions' horizon).
    const deletedAt = new Date().toISOString();
    const deleted = history
      .filter((_, i) => i % 10 === 7)
      .slice(0, 100)
      .map((o) => ({ date: o.date, at: deletedAt }));
    const gone = new Set(deleted.map((d) => d.date));
    // Seeds the device: these records, and the deleted days it knows of (kept beside the settings record).
    const seed = (records: Observation[], deletedDays: { date: string; at: string }[] = []) =>
      run(
        async (t, [records, deletedDays]) => {
          await t.db.transaction('rw', t.db.observations, t.db.cycles, t.db.settings, async () => {
            await t.db.observations.clear();
            await t.db.cycles.clear();
            await t.db.observations.bulkAdd(records);
            if (deletedDays.length) await t.db.table('settings').put({ id: 'deletedDays', deleted: deletedDays });
            else await t.db.table('settings').delete('deletedDays');
          });
          await t.CycleService.evaluateCycles();
        },
        [records, deletedDays] as const,
      );

    // The server's copy: the history with 10% of the days changed later and 100 days deleted.
    const byDate = new Map(changed.map((o) => [o.date, o]));
    await seed(
      history.filter((o) => !gone.has(o.date)).map((o) => byDate.get(o.date) ?? o),
      deleted,
    );
    const upload: number[] = [];
    const download: number[] = [];
    for (let i = 0; i < REPEAT; i++) {
      upload.push(
        await run(async (t) => {
          const t0 = performance.now();
          await t.syncService.upload(0);
          return performance.now() - t0;
        }),
      );
      download.push(
        await run(async (t) => {
          const t0 = performance.now();
          await t.syncService.fetchRemote();
          return performance.now() - t0;
        }),
      );
    }
    const bytes = await run(async () => (await (await fetch('/api/sync/download')).text()).length);
    // Time to the answer's headers alone: the service's share of a download.
    const serviceWait: number[] = [];
    for (let i = 0; i < 3; i++)
      serviceWait.push(
        await run(async () => {
          const t0 = performance.now();
          await fetch('/api/sync/download');
          return performance.now() - t0;
        }),
      );

    const merge: number[] = [];
    for (let i = 0; i < REPEAT; i++) {
      await seed(history); // the device before the merge: the older versions, evaluated
      const result = await run(async (t) => {
        const t0 = performance.now();
        const r = await t.syncService.mergeWithServer();
        return { ms: performance.now() - t0, ...r };
      });
      expect(result.pulled).toBe(changed.length);
      expect(result.removed).toBe(deleted.length);
      merge.push(result.ms);
    }

    // The merge's last step alone: the cycle evaluation of the 10 years.
    const evaluate: number[] = [];
    for (let i = 0; i < REPEAT; i++)
      evaluate.push(
        await run(async (t) => {
          const t0 = performance.now();
          await t.CycleService.evaluateCycles();
          return performance.now() - t0;
        }),
      );

    // The same merge with the service's answer replayed from memory: the device's own share.
    const answer = await page.request.get(`${service.origin}/api/sync/download`);
    const body = await answer.text();
    await page.route('**/api/sync/download', (route) => route.fulfill({ status: 200, contentType: 'application/json', body }));
    const mergeLocal: number[] = [];
    for (let i = 0; i < REPEAT; i++) {
      await seed(history);
      mergeLocal.push(
        await run(async (t) => {
          const t0 = performance.now();
          await t.syncService.mergeWithServer();
          return performance.now() - t0;
        }),
      );
    }
    await page.unroute('**/api/sync/download');

    const report = [
      `Account benchmark (${new Date().toISOString()}; ${cpus().length} CPUs, load average ${loadavg()
        .map((l) => l.toFixed(1))
        .join(' ')})`,
      `Headless Chromium against the real service on loopback; 10 years = ${history.length} observations, sealed copy ${(bytes / 1024).toFixed(0)} KiB.`,
      '',
      `key derivation, PBKDF2-SHA-256 600,000 iterations   ${fig(derive)} ms`,
      `seal and upload the 10-year copy                     ${fig(upload)} ms`,
      `download and open the 10-year copy                   ${fig(download)} ms (of which waiting for the service's headers ${fig(serviceWait)} ms)`,
      `merge, 10 years with ${changed.length} days changed and ${deleted.length} deleted on the server ${fig(merge)} ms (target under 500 ms, evaluation included)`,
      `the same merge, the service's answer replayed locally  ${fig(mergeLocal)} ms`,
      `of a merge: the cycle evaluation alone (nothing to write) ${fig(evaluate)} ms`,
    ].join('\n');
    console.log(`\n${report}\n`);
    const dir = resolve(import.meta.dirname, 'results');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'sync.txt'), `${report}\n`);
  } finally {
    await browser.close();
    await service.stop();
  }
});
