#!/usr/bin/env node
// Fails when an import in web/ points upward: views > account > data > core.
// core imports no package and no style sheet; only data imports Dexie; only
// views import style sheets and web/static. Views live in feature rooms; a
// room reaches another only through shell or that room's public entry. No
// import circle anywhere in web/. Usage: check-layers.mjs [root]
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { pathToFileURL } from 'node:url';
import ts from 'typescript';

const LAYERS = ['core', 'data', 'account', 'views'];
/** The feature rooms of web/views; shell is the frame every room may use. */
const ROOMS = ['shell', 'chart', 'sheet', 'calendar', 'day', 'insights', 'settings', 'info', 'viewer'];
/** A room's public entries besides index.ts: the chart's drawing for the shared page. */
const EXTRA_ENTRIES = { chart: ['drawing'] };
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
  if (layer === 'views' && targetLayer === 'views') return roomProblem(web, file, target);
  return undefined;
}

/** The room of a path under web/views and the rest of its path, e.g. ['chart', ['chart-table.ts']]. */
function roomOf(web, path) {
  const [, room, ...rest] = relative(web, path).split(sep);
  return [room, rest];
}

/** Why an import from one views file to another crosses rooms the wrong way, or undefined. */
function roomProblem(web, file, target) {
  const [room] = roomOf(web, file);
  const [targetRoom, rest] = roomOf(web, target);
  if (!ROOMS.includes(targetRoom) || rest.length > 1) return 'views files live in a feature room';
  if (targetRoom === room || targetRoom === 'shell') return undefined;
  const name = (rest[0] ?? 'index').replace(/\.[mc]?[jt]s$/, '');
  if (name === 'index' || EXTRA_ENTRIES[targetRoom]?.includes(name)) return undefined;
  return `${room} reaches ${targetRoom} only through its public entry (${targetRoom}/index.ts)`;
}

/** The source file a relative import names, or undefined when it is not a script under the tree. */
function resolveImport(file, specifier) {
  if (!specifier.startsWith('.')) return undefined;
  const base = resolve(dirname(file), specifier.replace(/\?.*$/, ''));
  for (const candidate of [base, `${base}.ts`, `${base}.mts`, join(base, 'index.ts')]) {
    if (/\.(ts|mts|js|mjs)$/.test(candidate) && existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return undefined;
}

/** Every import circle in the graph, each as a path from a file back to itself (strongly connected parts, Tarjan). */
function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  let next = 0;
  const visit = (node) => {
    index.set(node, next);
    low.set(node, next++);
    stack.push(node);
    onStack.add(node);
    for (const to of graph.get(node) ?? []) {
      if (!index.has(to)) {
        visit(to);
        low.set(node, Math.min(low.get(node), low.get(to)));
      } else if (onStack.has(to)) low.set(node, Math.min(low.get(node), index.get(to)));
    }
    if (low.get(node) !== index.get(node)) return;
    const part = new Set();
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      part.add(member);
    } while (member !== node);
    if (part.size > 1 || graph.get(node)?.includes(node)) found.push(cycleThrough(graph, part));
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
  return found;
}

/** One circle inside a strongly connected part, from its first file (sorted) back to it. */
function cycleThrough(graph, part) {
  const start = [...part].sort()[0];
  const seen = new Set([start]);
  const walk = (path) => {
    for (const to of graph.get(path.at(-1)) ?? []) {
      if (to === start) return [...path, start];
      if (!part.has(to) || seen.has(to)) continue;
      seen.add(to);
      const done = walk([...path, to]);
      if (done) return done;
    }
    return undefined;
  };
  return walk([start]);
}

export function checkLayers(root) {
  const web = resolve(root, 'web');
  const found = [];
  const graph = new Map();
  for (const layer of LAYERS) {
    let files;
    try {
      files = [...sources(join(web, layer))];
    } catch {
      continue; // a layer that does not exist yet
    }
    for (const file of files) {
      const imports = ts.preProcessFile(readFileSync(file, 'utf8'), true, true).importedFiles;
      const targets = [];
      for (const { fileName } of imports) {
        const why = problem(layer, file, fileName, web);
        if (why) found.push(`${relative(root, file)}: imports '${fileName}': ${why}`);
        const target = resolveImport(file, fileName);
        if (target) targets.push(target);
      }
      graph.set(file, targets);
    }
  }
  for (const circle of circles(graph)) found.push(`import circle: ${circle.map((file) => relative(root, file)).join(' → ')}`);
  return found;
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const found = checkLayers(resolve(process.argv[2] ?? join(import.meta.dirname, '..')));
  for (const line of found) console.error(line);
  if (found.length) {
    console.error(`${found.length} import(s) against the layers (views > account > data > core), the rooms or in a circle`);
    process.exit(1);
  }
  console.log('layers: every import points downward, rooms meet through their entries, no import circle');
}
