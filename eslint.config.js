// Lint rules for the front end, its tests and the build scripts.
import js from '@eslint/js';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Browser globals that Node does not also have: none of these may appear in
// the pure rules or the stores (the stores reach IndexedDB through Dexie only).
const shared = new Set([...Object.keys(globals['shared-node-browser']), ...Object.keys(globals.es2022)]);
const browserOnly = Object.keys(globals.browser).filter((name) => !shared.has(name));

export default tseslint.config(
  { ignores: ['build/', 'dist/', 'node_modules/', 'tests/e2e/screenshots/', 'bench/results/', 'web/static/public/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['web/core/**/*.ts', 'web/data/**/*.ts'],
    ignores: ['**/*.test.ts'],
    rules: {
      'no-restricted-globals': ['error', ...browserOnly.map((name) => ({ name, message: 'web/core and web/data do not use the DOM.' }))],
    },
  },
);
