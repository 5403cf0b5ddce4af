// Bundles the page into dist/: index.html, assets/app.js (and its chunks) and assets/app.css.
// xterm.js's own style sheet goes first so the page's rules can build on it.
import { build } from 'esbuild';
import { cpSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.env.QEL_PAGE_OUT || join(here, 'dist');

rmSync(out, { recursive: true, force: true });
mkdirSync(join(out, 'assets'), { recursive: true });

// Split: what the page loads only on demand (the WebGL renderer) goes into chunks
// of its own beside app.js, so a page that does not use it does not parse it.
await build({
  entryPoints: { app: join(here, 'src/main.js') },
  bundle: true,
  splitting: true,
  format: 'esm',
  target: ['es2022'],
  minify: true,
  legalComments: 'none',
  outdir: join(out, 'assets'),
  logLevel: 'warning',
});

await build({
  entryPoints: { app: join(here, 'styles/index.css') },
  bundle: true,
  minify: true,
  outdir: join(out, 'assets'),
  logLevel: 'warning',
});

cpSync(join(here, 'index.html'), join(out, 'index.html'));
