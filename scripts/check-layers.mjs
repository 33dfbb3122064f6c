#!/usr/bin/env node
// Fails when an import in web/ points upward: views > account > data > core.
// core imports no package and no style sheet; only data imports Dexie; only
// views import style sheets and web/static. Usage: check-layers.mjs [root]
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { pathToFileURL } from 'node:url';
import ts from 'typescript';

const LAYERS = ['core', 'data', 'account', 'views'];
/** Packages core may use: the test runner only. */
const CORE_PACKAGES = new Set(['vitest']);

function* sources(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.(ts|mts|js|mjs)$/.test(entry.name) && !entry.name.endsWith('.d.ts')) yield path;
  }
}

/** The layer ("core", ..., "static") a path under web/ belongs to, or undefined. */
function layerOf(web, path) {
  const first = relative(web, path).split(sep)[0];
  return LAYERS.includes(first) || first === 'static' ? first : undefined;
}

function problem(layer, file, specifier, web) {
  const rank = LAYERS.indexOf(layer);
  if (!specifier.startsWith('.')) {
    const pkg = specifier.startsWith('@') ? specifier.split('/').slice(0, 2).join('/') : specifier.split('/')[0];
    if (layer === 'core' && !CORE_PACKAGES.has(pkg)) return `core imports no package (${pkg})`;
    if (pkg === 'dexie' && layer !== 'data') return 'only data imports Dexie';
    return undefined;
  }
  const target = resolve(dirname(file), specifier);
  const targetLayer = layerOf(web, target);
  if (/\.css($|\?)/.test(specifier) || targetLayer === 'static') {
    return layer === 'views' ? undefined : `${layer} imports no style sheet or static file`;
  }
  if (targetLayer === undefined) return `${layer} imports from outside the layers`;
  if (LAYERS.indexOf(targetLayer) > rank) return `${layer} may not import from ${targetLayer}`;
  return undefined;
}

export function checkLayers(root) {
  const web = resolve(root, 'web');
  const found = [];
  for (const layer of LAYERS) {
    let files;
    try {
      files = [...sources(join(web, layer))];
    } catch {
      continue; // a layer that does not exist yet
    }
    for (const file of files) {
      const imports = ts.preProcessFile(readFileSync(file, 'utf8'), true, true).importedFiles;
      for (const { fileName } of imports) {
        const why = problem(layer, file, fileName, web);
        if (why) found.push(`${relative(root, file)}: imports '${fileName}': ${why}`);
      }
    }
  }
  return found;
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const found = checkLayers(resolve(process.argv[2] ?? join(import.meta.dirname, '..')));
  for (const line of found) console.error(line);
  if (found.length) {
    console.error(`${found.length} import(s) against the layers (views > account > data > core)`);
    process.exit(1);
  }
  console.log('layers: every import points downward');
}
