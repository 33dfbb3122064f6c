// Writes what the end-to-end tests load into the desktop program's page:
//   OUT/page.js       the account layer (host/tests/e2e/page-entry.ts) as a
//                     script that sets window.tessaryTest
//   OUT/vectors.mjs   web/account/crypto-vectors.ts for Node
//   OUT/vectors.json  its fixed inputs and what Node's crypto makes of them
// Usage: node host/tests/e2e/page-modules.mjs OUT
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'vite';

const root = resolve(import.meta.dirname, '../../..');
const out = resolve(process.argv[2] ?? 'build/host-e2e/page-modules');
mkdirSync(out, { recursive: true });

async function bundle(entry, format, ssr) {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    root,
    build: {
      write: false,
      minify: false,
      emptyOutDir: false,
      ssr,
      lib: { entry: resolve(root, entry), formats: [format], name: 'tessaryTest', fileName: 'module' },
    },
  });
  const chunk = (Array.isArray(result) ? result : [result]).flatMap((r) => r.output).find((o) => o.type === 'chunk');
  if (!chunk?.code) throw new Error(`bundling ${entry} produced no code`);
  return chunk.code;
}

writeFileSync(resolve(out, 'page.js'), `${await bundle('host/tests/e2e/page-entry.ts', 'iife', false)}\nwindow.tessaryTest = tessaryTest;\n`);
writeFileSync(resolve(out, 'vectors.mjs'), await bundle('web/account/crypto-vectors.ts', 'es', true));
const v = await import(pathToFileURL(resolve(out, 'vectors.mjs')).href);
const node = v.nodeVectors();
writeFileSync(resolve(out, 'vectors.json'), JSON.stringify({
  password: v.PASSWORD, salt: v.SALT, plaintext: v.PLAINTEXT, keyHex: node.keyHex, keyBase64: node.keyBase64,
  sealed: node.sealed, tampered: v.tamperedVariants(node.sealed).map((t) => t.text),
}, null, 1));
