import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterEach, expect, test } from 'vitest';
import { checkLayers } from './check-layers.mjs';

const roots: string[] = [];
afterEach(() => {
  for (const root of roots.splice(0)) rmSync(root, { recursive: true, force: true });
});

/** A tree of harmless neighbours plus the planted files. */
function tree(planted: Record<string, string>): string {
  const root = mkdtempSync(join(tmpdir(), 'layers-'));
  roots.push(root);
  const files: Record<string, string> = {
    'web/core/dates.ts': 'export const x = 1;\n',
    'web/data/db.ts': "import Dexie from 'dexie';\nimport { x } from '../core/dates';\n",
    'web/views/shell/dom.ts': "import '../../static/styles/shell.css';\nimport { x } from '../../data/db';\n",
    ...planted,
  };
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

test.each([
  // file, source, the reason it fails (undefined: it passes)
  ['web/core/stamps.ts', "import { h } from '../views/dom';", 'core may not import from views'],
  ['web/core/cycles.ts', "import { db } from '../data/db';", 'core may not import from data'],
  ['web/core/cycles.ts', "import Dexie from 'dexie';", 'core imports no package (dexie)'],
  ['web/core/stamps.ts', "import './stamp.css';", 'core imports no style sheet or static file'],
  ['web/core/late.ts', "export const later = () => import('../account/sync');", 'core may not import from account'],
  ['web/core/types.ts', "export type { Row } from '../data/db';", 'core may not import from data'],
  ['web/data/store.ts', "import { h } from '../views/dom';", 'data may not import from views'],
  ['web/account/sync.ts', "import { h } from '../views/dom';", 'account may not import from views'],
  ['web/views/chart/chart.ts', "import Dexie from 'dexie';", 'only data imports Dexie'],
  ['web/data/look.ts', "import '../static/styles/x.css';", 'data imports no style sheet or static file'],
  [
    'web/views/chart/chart.ts',
    "import { db } from '../../data/db';\nimport { x } from '../../core/dates';\nimport '../../static/styles/chart.css';",
    undefined,
  ],
  // rooms: another room only through shell or its public entry
  [
    'web/views/chart/chart.ts',
    "import { openDaySheet } from '../sheet/sheet';",
    'chart reaches sheet only through its public entry (sheet/index.ts)',
  ],
  [
    'web/views/viewer/page.ts',
    "import { renderChartView } from '../chart/chart';",
    'viewer reaches chart only through its public entry (chart/index.ts)',
  ],
  ['web/views/day/day.ts', "import { h } from '../dom';", 'views files live in a feature room'],
  ['web/views/day/day.ts', "import { h } from '../notes/dom';", 'views files live in a feature room'],
  [
    'web/views/calendar/calendar.ts',
    "import { openDaySheet } from '../sheet';\nimport { h } from '../shell/dom';\nimport { x } from './calendar-month';\nimport { y } from '../chart/index';",
    undefined,
  ],
  ['web/views/viewer/page.ts', "import { buildChartTable } from '../chart/drawing';", undefined],
  ['web/core/dates.test.ts', "import { expect } from 'vitest';\n// import { db } from '../data/db';", undefined],
])('%s: %s', (file, source, reason) => {
  const found = checkLayers(tree({ [file]: source }));
  if (reason === undefined) expect(found).toEqual([]);
  else expect(found).toEqual([`${file}: imports '${/'([^']+)'/.exec(source)![1]}': ${reason}`]);
});

test.each([
  // planted files, the circles found
  [
    { 'web/data/a.ts': "import { b } from './b';", 'web/data/b.ts': "import type { A } from './a';" },
    ['web/data/a.ts → web/data/b.ts → web/data/a.ts'],
  ],
  [{ 'web/data/a.ts': "import { a } from './a';" }, ['web/data/a.ts → web/data/a.ts']],
  [
    {
      'web/views/chart/index.ts': "export { renderChartView } from './chart';",
      'web/views/chart/chart.ts': "import { openDaySheet } from '../sheet';",
      'web/views/sheet/index.ts': "export { openDaySheet } from './sheet';",
      'web/views/sheet/sheet.ts': "export const later = () => import('../chart');",
    },
    [
      'web/views/chart/chart.ts → web/views/sheet/index.ts → web/views/sheet/sheet.ts → web/views/chart/index.ts → web/views/chart/chart.ts',
    ],
  ],
  // two ways to one file are no circle
  [
    {
      'web/data/a.ts': "import { b } from './b';\nimport { c } from './c';",
      'web/data/b.ts': "import { c } from './c';",
      'web/data/c.ts': "import { x } from '../core/dates';",
    },
    [],
  ],
])('import circles: %j', (planted, circles) => {
  expect(checkLayers(tree(planted))).toEqual(circles.map((circle) => `import circle: ${circle}`));
});

test('the project passes; the command fails on a planted upward import', () => {
  expect(checkLayers(resolve(import.meta.dirname, '..'))).toEqual([]);
  const script = resolve(import.meta.dirname, 'check-layers.mjs');
  const bad = spawnSync(process.execPath, [script, tree({ 'web/core/cycles.ts': "import { db } from '../data/db';" })], {
    encoding: 'utf8',
  });
  expect(bad.status).toBe(1);
  expect(bad.stderr).toContain("web/core/cycles.ts: imports '../data/db': core may not import from data");
}, 30_000);
