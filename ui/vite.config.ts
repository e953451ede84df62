/// <reference types="vitest/config" />
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, isAbsolute, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

const uiDir = dirname(fileURLToPath(import.meta.url));
const assetsDir = resolve(uiDir, 'assets');

function fromUi(p: string): string {
  return isAbsolute(p) ? p : resolve(uiDir, p);
}

// The two default addresses come from the build-time configuration, never from the code.
function readLauncherConfig(): { backendUrl: string; gameServer: string } {
  const file = fromUi(process.env.TARNHOLD_CONFIG || '../config/launcher.json');
  let json: Record<string, unknown>;
  try {
    json = JSON.parse(readFileSync(file, 'utf8'));
  } catch (e) {
    throw new Error(`cannot read launcher config ${file}: ${(e as Error).message}`, { cause: e });
  }
  const backendUrl = json.backend_url;
  const gameServer = json.game_server;
  if (typeof backendUrl !== 'string' || !backendUrl) throw new Error(`${file}: "backend_url" missing`);
  if (typeof gameServer !== 'string' || !gameServer) throw new Error(`${file}: "game_server" missing`);
  return { backendUrl, gameServer };
}

// The icons live beside index.html and must land at the top of the output unchanged.
const ROOT_FILES = ['icon.png', 'icon.ico', 'logo.png'];
function rootFiles(): Plugin {
  return {
    name: 'tarnhold-root-files',
    apply: 'build',
    generateBundle() {
      for (const fileName of ROOT_FILES) {
        this.emitFile({ type: 'asset', fileName, source: readFileSync(resolve(assetsDir, fileName)) });
      }
    },
  };
}

// The entry sits beside the page's folder; the dev server cannot reach "../" from its root by URL.
function devEntry(): Plugin {
  return {
    name: 'tarnhold-dev-entry',
    apply: 'serve',
    transformIndexHtml: (html) => html.replace('src="../app/', `src="/@fs${uiDir}/app/`),
  };
}

// The app starts only after the page's first frame (see app/main.tsx); its module is fetched with the page all
// the same, so neither its parse nor that frame waits for a round trip.
function preloadApp(): Plugin {
  return {
    name: 'tarnhold-preload-app',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const app = Object.values(ctx.bundle ?? {}).find(
          (c) => c.type === 'chunk' && c.facadeModuleId === resolve(uiDir, 'app/boot.tsx'),
        );
        if (!app) throw new Error('the app chunk (app/boot.tsx) is missing from the bundle');
        const attrs = { rel: 'modulepreload', crossorigin: true, href: `./${app.fileName}` };
        return [{ tag: 'link', attrs, injectTo: 'head' }];
      },
    },
  };
}

// The dev server's page gets the policy the desktop shell puts on its own pages: scripts only from the
// server itself plus the page's inline scripts by hash (the boot script, the refresh preamble), no eval.
// The shell cannot set headers on this page, so it goes into a meta element; connections also reach the
// dev server's update socket.
function devContentSecurityPolicy(): Plugin {
  return {
    name: 'tarnhold-dev-csp',
    apply: 'serve',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const hashes = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)]
          .filter(([, attrs]) => !/\ssrc\s*=/i.test(attrs))
          .map(([, , body]) => `'sha256-${createHash('sha256').update(body).digest('base64')}'`);
        const policy = [
          "default-src 'self'",
          `script-src 'self' ${hashes.join(' ')}`.trim(),
          "style-src 'self' 'unsafe-inline'",
          "img-src 'self' * data: blob:",
          "font-src 'self' data:",
          "connect-src 'self' * ws: wss:",
          "object-src 'none'",
          "base-uri 'none'",
          "frame-src 'none'",
          "form-action 'none'",
        ].join('; ');
        return [
          {
            tag: 'meta',
            attrs: { 'http-equiv': 'Content-Security-Policy', content: policy },
            injectTo: 'head-prepend',
          },
        ];
      },
    },
  };
}

// The web view reads WOFF2; the WOFF fallbacks of the font packages would only be dead weight in the executable.
function woff2Only(): Plugin {
  return {
    name: 'tarnhold-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/@fontsource\/.*\.css$/.test(id)) return null;
      return { code: code.replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, ''), map: null };
    },
  };
}

const defaults = readLauncherConfig();

export default defineConfig({
  root: assetsDir,
  base: './',
  publicDir: false,
  plugins: [woff2Only(), react(), tailwindcss(), rootFiles(), devEntry(), preloadApp(), devContentSecurityPolicy()],
  define: {
    __TARNHOLD_DEFAULT_BACKEND_URL__: JSON.stringify(defaults.backendUrl),
    __TARNHOLD_DEFAULT_GAME_SERVER__: JSON.stringify(defaults.gameServer),
  },
  // The desktop shell's --dev mode loads exactly this address.
  server: { host: '127.0.0.1', port: 5173, strictPort: true, fs: { allow: [uiDir] } },
  build: {
    outDir: fromUi(process.env.TARNHOLD_UI_OUT || 'dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    cssCodeSplit: false,
    // Fonts stay files so the style sheet stays small.
    assetsInlineLimit: 0,
    // The 3D viewer's chunk (three.js, about 525 kB) is loaded only when the wardrobe first shows.
    chunkSizeWarningLimit: 550,
  },
  test: {
    root: uiDir,
    environment: 'jsdom',
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup.ts'],
    restoreMocks: true,
  },
});
