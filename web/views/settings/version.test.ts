import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, test } from 'vitest';
import { APP_VERSION } from './version';

test('the front end shows the version the program and the package carry', () => {
  const root = resolve(import.meta.dirname, '../../..');
  const pkg = JSON.parse(readFileSync(resolve(root, 'package.json'), 'utf8')) as { version: string };
  const cmake = /project\(tessary VERSION ([0-9.]+)/.exec(readFileSync(resolve(root, 'host/CMakeLists.txt'), 'utf8'))?.[1];
  expect([APP_VERSION, APP_VERSION]).toEqual([pkg.version, cmake]);
});
