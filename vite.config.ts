import { resolve } from 'node:path';
import { defineConfig } from 'vite';

const root = resolve(import.meta.dirname, 'web/static');
// Build output; TESSARY_OUT lets parallel local builds use separate folders.
export const outDir = resolve(import.meta.dirname, process.env.TESSARY_OUT ?? 'build/web');

export default defineConfig({
  root,
  publicDir: resolve(root, 'public'),
  base: '/',
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: {
        main: resolve(root, 'index.html'),
        shared: resolve(root, 'shared.html'),
        support: resolve(root, 'support/index.html'),
        privacy: resolve(root, 'privacy/index.html'),
        acknowledgments: resolve(root, 'acknowledgments/index.html'),
      },
      output: {
        // The charting rules are shared by the app and the viewer page.
        manualChunks(id: string) {
          if (id.includes('/web/core/')) return 'stamp';
          return undefined;
        },
      },
    },
  },
  server: { port: 5173, strictPort: true },
  preview: { port: 4173, strictPort: false },
});
