import { readFileSync } from 'node:fs';
import type { IncomingMessage } from 'node:http';
import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import { VitePWA, type ManifestOptions } from 'vite-plugin-pwa';
import { setMessages } from './web/core/i18n';
import english from './web/core/messages/en';
import { fillPrivacyPage } from './web/views/info/privacy-page';

const root = resolve(import.meta.dirname, 'web/static');
/** The program's version, from package.json: the one place it is written (CMake reads it there too). */
export const appVersion = (JSON.parse(readFileSync(resolve(import.meta.dirname, 'package.json'), 'utf8')) as { version: string }).version;
// Build output; TESSARY_OUT lets parallel local builds use separate folders.
export const outDir = resolve(import.meta.dirname, process.env.TESSARY_OUT ?? 'build/web');

/** Page loads under these paths always go to the network, never to the offline copy of the app page. */
export const NAVIGATION_EXCLUSIONS = [/^\/shared\//, /^\/api\//, /^\/privacy\/?$/, /^\/support\/?$/, /^\/acknowledgments\/?$/];

export const webManifest: Partial<ManifestOptions> = {
  name: 'Tessary — Creighton Model (CrMS) Charting',
  short_name: 'Tessary',
  description:
    'Tessary — a free Creighton Model (CrMS) fertility charting app. Chart observations, track mucus patterns, identify peak days, and share with your FertilityCare Practitioner.',
  start_url: '/',
  scope: '/',
  display: 'standalone',
  orientation: 'any',
  lang: 'en',
  background_color: '#FAFAFA',
  theme_color: '#4CAF50',
  categories: ['health', 'medical', 'lifestyle'],
  icons: [
    { src: 'app-icons/icon-192x192.png', sizes: '192x192', type: 'image/png' },
    { src: 'app-icons/icon-512x512.png', sizes: '512x512', type: 'image/png' },
    { src: 'app-icons/maskable-icon-512x512.png', sizes: '512x512', type: 'image/png', purpose: 'maskable' },
  ],
};

/** The Google Analytics tag loader; it reaches the built files only with a measurement id. */
const ANALYTICS_LOADER_URL = 'https://www.googletagmanager.com/gtag/js';

/**
 * The analytics measurement id of a build, from the environment variable
 * TESSARY_ANALYTICS_ID: none when it is unset or empty, so a default build
 * has no analytics. Anything set that is not a measurement id (the
 * placeholder G-XXXXXXXXXX included) stops the build.
 */
export function analyticsIdFrom(value: string | undefined): string | undefined {
  const id = value?.trim() ?? '';
  if (id === '') return undefined;
  if (!/^G-[A-Z0-9]{6,16}$/.test(id) || /^G-X+$/.test(id)) {
    throw new Error(`TESSARY_ANALYTICS_ID "${id}" is not a Google Analytics measurement id (G- and 6 to 16 capital letters and digits)`);
  }
  return id;
}

const analyticsId = analyticsIdFrom(process.env.TESSARY_ANALYTICS_ID);

/**
 * Keeps the parts of a page written for this build: text between
 * <!-- analytics --> and <!-- /analytics --> only with a measurement id,
 * text between <!-- no-analytics --> and <!-- /no-analytics --> only without.
 */
export function pageForAnalytics(html: string, withAnalytics: boolean): string {
  const [keep, drop] = withAnalytics ? ['analytics', 'no-analytics'] : ['no-analytics', 'analytics'];
  return html
    .replace(new RegExp(`(\\n[ \\t]*)?<!-- ${drop} -->[\\s\\S]*?<!-- /${drop} -->`, 'g'), '')
    .replace(new RegExp(`(\\n[ \\t]*)?<!-- /?${keep} -->`, 'g'), '');
}

function analyticsPageText(): Plugin {
  return {
    name: 'tessary:analytics-page-text',
    transformIndexHtml: { order: 'pre', handler: (html) => pageForAnalytics(html, analyticsId !== undefined) },
  };
}

/** The stand-alone privacy page gets the full policy from web/views/info/privacy-policy.ts, written in at build time, in English. */
function privacyPageText(): Plugin {
  const englishPage = (html: string): string => {
    setMessages('en', english);
    return fillPrivacyPage(html, analyticsId !== undefined);
  };
  return {
    name: 'tessary:privacy-page-text',
    transformIndexHtml: {
      order: 'pre',
      handler: (html, ctx) => (ctx.path === '/privacy/index.html' ? englishPage(html) : html),
    },
  };
}

/** The pages that link the manifest and load the service-worker registration. */
const APP_PAGES = new Set(['/index.html', '/shared.html']);

/**
 * The stand-alone pages are plain documents without script: take back the
 * manifest link and registration script the PWA plugin adds to every page.
 */
function plainStandalonePages(): Plugin {
  return {
    name: 'tessary:plain-standalone-pages',
    apply: 'build',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (APP_PAGES.has(ctx.path)) return html;
        return html.replace(/<link rel="manifest"[^>]*>/g, '').replace(/<script id="vite-plugin-pwa:register-sw"[^>]*><\/script>/g, '');
      },
    },
  };
}

/**
 * The local service marks its sign-in cookie Secure; the development server
 * speaks plain HTTP on loopback, where the desktop webview would drop such a
 * cookie. Only this dev-server proxy strips the flag.
 */
function dropSecureFlag(proxy: { on(event: 'proxyRes', listener: (res: IncomingMessage) => void): unknown }): void {
  proxy.on('proxyRes', (res) => {
    const cookies = res.headers['set-cookie'];
    if (cookies) res.headers['set-cookie'] = cookies.map((cookie) => cookie.replace(/;\s*Secure(?=;|$)/gi, ''));
  });
}

/**
 * The pages name their entry scripts relative to web/static ("../views/…"),
 * which the build resolves; the development server serves web/static as its
 * root, so there they are addressed through Vite's file-system prefix.
 */
function devEntryScripts(): Plugin {
  const web = resolve(root, '..');
  return {
    name: 'tessary:dev-entry-scripts',
    apply: 'serve',
    transformIndexHtml: { order: 'pre', handler: (html) => html.replace(/(<script[^>]*\ssrc=")\.\.\//g, `$1/@fs${web}/`) },
  };
}

export default defineConfig({
  root,
  define: {
    // Read by the consent step; null leaves every trace of analytics out of the build.
    __TESSARY_ANALYTICS__: JSON.stringify(analyticsId ? { id: analyticsId, loader: ANALYTICS_LOADER_URL } : null),
    __TESSARY_VERSION__: JSON.stringify(appVersion),
  },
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
        // The charting rules are shared by the app and the viewer page; each
        // language's texts are a chunk of their own, loaded only in that language.
        manualChunks(id: string) {
          const language = /\/web\/core\/messages\/(\w+)[./]/.exec(id)?.[1];
          if (language !== undefined) return `messages-${language}`;
          if (id.includes('/web/core/')) return 'stamp';
          return undefined;
        },
      },
    },
  },
  plugins: [
    devEntryScripts(),
    VitePWA({
      strategies: 'generateSW',
      filename: 'sw.js',
      // registerSW.js comes from public/: the generated one leaves a failed registration unhandled.
      injectRegister: 'script',
      manifestFilename: 'manifest.webmanifest',
      manifest: webManifest,
      includeManifestIcons: true,
      workbox: {
        // Pages, scripts, style sheets, icons and the bundled fonts; not the crawler and app-link files.
        globPatterns: ['**/*.{html,js,css,svg,png,woff2}'],
        globIgnores: ['sw.js', 'workbox-*.js'],
        dontCacheBustURLsMatching: /^assets\//,
        navigateFallback: 'index.html',
        navigateFallbackDenylist: NAVIGATION_EXCLUSIONS,
        skipWaiting: true,
        clientsClaim: true,
        cleanupOutdatedCaches: true,
        // The bundle is small; no file is left out for its size.
        maximumFileSizeToCacheInBytes: 5 * 1024 * 1024,
      },
    }),
    plainStandalonePages(),
    analyticsPageText(),
    privacyPageText(),
  ],
  // `make dev`: the desktop development build loads this server; /api goes to the local service of `make serve`.
  server: {
    host: '127.0.0.1',
    port: 5173,
    strictPort: true,
    proxy: { '/api': { target: process.env.TESSARY_API_ORIGIN ?? 'http://127.0.0.1:8080', configure: dropSecureFlag } },
  },
  preview: { port: 4173, strictPort: false },
});
