/**
 * The real service for browser tests: build/server/tessary-server on a free
 * loopback port with its own SQLite file and mail outbox in a temporary
 * directory, serving the built front end (build/web) on the same origin.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { outDir } from '../../vite.config';

const root = resolve(import.meta.dirname, '../..');
export const serviceBinary = resolve(root, 'build/server/tessary-server');

export interface RunningService {
  origin: string;
  dir: string;
  /** The text of every mail written so far, oldest first. */
  mails(): string[];
  /**
   * The link of the newest mail to the address whose path holds `kind`, waiting
   * up to 5 s for one: a reset mail is written just after the request is answered.
   */
  mailLink(email: string, kind: 'reset-password' | 'verify-email'): Promise<string>;
  /** The service's log so far (standard error). */
  log(): string;
  stop(): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => (typeof address === 'object' && address ? resolvePort(address.port) : reject(new Error('no port'))));
    });
  });
}

export async function startService(): Promise<RunningService> {
  if (!existsSync(serviceBinary)) throw new Error(`${serviceBinary} is missing: run \`make server\` first`);
  const dir = mkdtempSync(join(tmpdir(), 'tessary-service-'));
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const config = {
    listenAddress: '127.0.0.1',
    listenPort: port,
    database: `sqlite:${join(dir, 'tessary.db')}`,
    publicOrigin: origin,
    webDir: outDir,
    releasesDir: join(dir, 'releases'),
    outboxDir: join(dir, 'outbox'),
    secretFile: join(dir, 'secret.key'),
    threads: 8,
    // Cheap password hashing and generous limits: the tests sign in often.
    argon2OpsLimit: 1,
    argon2MemLimitKib: 8192,
    loginLimitPerAddress: 1000,
    loginLimitPerAccount: 1000,
    resetLimitPerAddress: 1000,
    resetLimitPerAccount: 1000,
  };
  writeFileSync(join(dir, 'config.json'), JSON.stringify(config));
  let log = '';
  const child: ChildProcess = spawn(serviceBinary, ['--config', join(dir, 'config.json')], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout!.on('data', (chunk) => (log += chunk));
  child.stderr!.on('data', (chunk) => (log += chunk));
  const exited = new Promise<void>((resolveExit) => child.once('exit', () => resolveExit()));

  const deadline = Date.now() + 20_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`the service stopped at start:\n${log}`);
    try {
      const answer = await fetch(`${origin}/api/auth/me`);
      if (answer.status === 401) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`the service did not answer:\n${log}`);
    await new Promise((r) => setTimeout(r, 100));
  }

  const mails = () => {
    const outbox = join(dir, 'outbox');
    if (!existsSync(outbox)) return [];
    return readdirSync(outbox)
      .filter((f) => f.endsWith('.eml'))
      .sort()
      .map((f) => readFileSync(join(outbox, f), 'utf8'));
  };
  return {
    origin,
    dir,
    mails,
    mailLink: async (email, kind) => {
      const link = new RegExp(`https?://[^\\s"<>]+#/${kind}/[A-Za-z0-9_-]+`);
      for (const until = Date.now() + 5000; ; await new Promise((r) => setTimeout(r, 50))) {
        const mail = mails()
          .filter((m) => m.includes(email))
          .reverse()
          .find((m) => m.includes(kind));
        const match = mail?.replace(/=\r?\n/g, '').match(link);
        if (match) return match[0];
        if (Date.now() > until) throw new Error(`no ${kind} mail for ${email}`);
      }
    },
    log: () => log,
    stop: async () => {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
