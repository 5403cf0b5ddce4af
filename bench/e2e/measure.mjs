// End-to-end figures of the real program, side by side with Debian's Chromium
// showing the same page in app mode (bench/e2e/run.sh starts this):
//   start-up   from starting the process to the page's load event, as the page's
//              own clock tells it (performance.timeOrigin + loadEventEnd)
//   memory     PSS of the whole process tree (from /proc/<pid>/smaps_rollup),
//              idle after start-up, and with one SSH session open and `seq 1 N`
//              written to the terminal
//   echo       a key typed into the terminal with real X input (xdotool) until
//              its echo from the server is in the terminal's rows (a
//              MutationObserver in the page), median and p99; split into the part
//              up to the output event reaching the page and the terminal's
//              drawing, and beside it the same echo asked for by a script
//              (send_ssh_input to its ssh-output event: bridge, pump, server)
//              and, seen from the X server (bench/e2e/x_probe.cpp), the key press
//              to the window's drawing, step by step, beside the native anchor:
//              xterm running OpenSSH's ssh to the same server, typed the same way
//   flood      `cat` of a FLOOD_MIB file drawn by the terminal: time and MB/s beside
//              the same bytes fed to the same page in Chromium at the backend's
//              pace (8,192-byte events, at most 256 KiB unacknowledged); during
//              the flood QEL's window answers WebDriver calls (their latency) and
//              its PSS is sampled against the idle figure with the session open
// Usage: node measure.mjs BUILD_DIR [--runs N] [--keys N] [--lines N] [--flood-mib N] [--no-flood]
//                        [--renderers dom,webgl]
//                        [--echo-only | --startup-only | --flood-only [--qel-only]]
// --renderers: the terminal renderers to measure, each in a program (and a Chromium)
// of its own, side by side: "dom" (xterm.js's rows of elements), "webgl" (its WebGL
// canvas; software GL under Xvfb), "page" (whatever the page picks, the default).
// The echo and the flood run once per renderer; a full run uses the first.
// --startup-only: only the alternating start-ups and the idle memory (no session, no echo).
// QEL_BINARY picks another program binary (to compare two builds).
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtemp, open, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  WebDriverSession, childPids, freePort, makeProfile, processRunning, sleep, startDisplay,
  startSessionBus, waitFor,
} from '../../tests/window/support/webdriver.mjs';
import { windowOfProcess, x11 } from '../../tests/window/support/x11.mjs';
import { createInterface } from 'node:readline';
import { hands, startSshPeer } from '../../tests/e2e/support/journey.mjs';
import { RENDERER_KEY } from '../../ui/src/terminal/renderer.js';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const args = process.argv.slice(2);
const build = resolve(args[0] ?? join(root, 'build'));
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const RUNS = option('runs', 5);
const KEYS = option('keys', 120);
const LINES = option('lines', 3000);
const FLOOD_MIB = option('flood-mib', 50);
const RENDERERS = (() => {
  const i = args.indexOf('--renderers');
  const list = i >= 0 ? String(args[i + 1] ?? '').split(',').filter(Boolean) : ['page'];
  for (const r of list) if (!['page', 'dom', 'webgl'].includes(r)) throw new Error(`unknown renderer ${r}`);
  return list;
})();
const qel = process.env.QEL_BINARY || join(build, 'backend/hosts/window/qel');
const pageDir = join(build, 'backend/hosts/window/page');
process.env.QEL_E2E_PEERS ??= join(build, 'tests/e2e/qel-e2e-peers');
const probeBinary = join(build, 'bench/e2e/qel-e2e-x-probe');

// ------------------------------------------------------------------- helpers

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const percentile = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)]; };
const fmt = (x, digits = 1) => (x === undefined || Number.isNaN(x) ? 'n/a' : x.toFixed(digits));

async function descendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(await childPids(all[i])));
  return all;
}

// Total PSS in MiB of a process and all its descendants, and their names.
async function treePss(pid) {
  let kib = 0;
  const names = [];
  const each = {};
  for (const p of await descendants(pid)) {
    try {
      const rollup = await readFile(`/proc/${p}/smaps_rollup`, 'utf8');
      const pss = Number(rollup.match(/^Pss:\s+(\d+) kB/m)[1]);
      kib += pss;
      const name = (await readFile(`/proc/${p}/comm`, 'utf8')).trim();
      names.push(name);
      each[name] = (each[name] ?? 0) + pss / 1024;
    } catch {
      // ended meanwhile
    }
  }
  return { mib: kib / 1024, processes: names, each };
}

// Physical pages of the whole process tree, each counted once (MiB): what the tree
// holds on its own. PSS shares a page among every process on the machine that maps
// it, so it drops while other programs with the same libraries run (another WebKit
// program, another Chromium); this figure does not. Needs root (page frame numbers).
async function treeUnique(pid) {
  const frames = new Set();
  for (const p of await descendants(pid)) {
    let maps, handle;
    try {
      maps = await readFile(`/proc/${p}/smaps`, 'utf8');
      handle = await open(`/proc/${p}/pagemap`, 'r');
    } catch {
      continue; // ended meanwhile
    }
    try {
      let range = null;
      for (const line of maps.split('\n')) {
        const m = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
        if (m) { range = [parseInt(m[1], 16), parseInt(m[2], 16)]; continue; }
        if (!range || !line.startsWith('Rss:') || / 0 kB/.test(line)) continue;
        const pages = (range[1] - range[0]) / 4096;
        const buffer = Buffer.alloc(pages * 8);
        await handle.read(buffer, 0, buffer.length, (range[0] / 4096) * 8);
        for (let i = 0; i < pages; i++) {
          const entry = buffer.readBigUInt64LE(i * 8);
          if (entry >> 63n) frames.add(entry & ((1n << 55n) - 1n));
        }
      }
    } finally {
      await handle.close();
    }
  }
  return (frames.size * 4) / 1024;
}

async function contentSecurityPolicy() {
  const header = await readFile(join(root, 'backend/hosts/window/app_identity.hpp'), 'utf8');
  const m = header.match(/kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+)/);
  return [...m[1].matchAll(/"([^"]*)"/g)].map((x) => x[1]).join('');
}

// ------------------------------------------------------------ the real program

// Starts the program under WebKitWebDriver; t0 is taken just before the driver is
// asked for a session, which is when it starts the program.
async function startQel(display, profile) {
  const bus = await startSessionBus(profile);
  const port = await freePort();
  const env = { ...process.env, ...profile.env, DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1' };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: 'ignore' });
  const driverExited = new Promise((r) => driver.on('exit', r));
  const base = `http://127.0.0.1:${port}`;
  await waitFor('WebKitWebDriver', () => fetch(`${base}/status`).then((r) => r.ok, () => false));
  const t0 = Date.now();
  const session = await WebDriverSession.create(base, { 'webkitgtk:browserOptions': { binary: qel, args: ['--automation'] } });
  const [pid] = await waitFor('the program', () => childPids(driver.pid).then((p) => p.length && p));
  const loadedAt = await waitFor('the page', () => session.execute(`
    const nav = performance.getEntriesByType('navigation')[0];
    return nav && nav.loadEventEnd > 0 && typeof window.__qel === 'object' ? performance.timeOrigin + nav.loadEventEnd : 0;`)
    .catch(() => 0), { timeout: 30000, interval: 20 });
  const app = {
    session, pid, startupMs: loadedAt - t0,
    async quit() {
      await session.closeWindow().catch(() => {});
      await waitFor('the program to end', async () => !(await processRunning(pid)), { timeout: 15000 }).catch(() => {
        process.kill(pid, 'SIGKILL');
      });
      await session.delete().catch(() => {});
      driver.kill('SIGTERM');
      await driverExited;
      await bus.stop();
    },
  };
  return app;
}

// Makes the page in the program draw its terminal with this renderer ("page": its
// own choice): the choice is stored and the page reloaded, before any session.
// Answers the renderer that draws (WebGL falls back to the DOM where it is
// missing) and the GL the engine gives a WebGL2 context here.
async function useRenderer(app, renderer) {
  if (renderer !== 'page') {
    await app.session.execute(`localStorage.setItem(arguments[0], arguments[1]); location.reload();`,
      [RENDERER_KEY, renderer]).catch(() => {});
  }
  const drawing = await waitFor('the page with its renderer', () => app.session.execute(`
    const badge = document.getElementById('platformBadge');
    return window.__qelTerminal && badge && badge.textContent !== '正在检测系统' ? window.__qelTerminal.renderer() : null;`)
    .catch(() => null), { timeout: 30000, interval: 50 });
  const gl = await app.session.execute(glProbe);
  return { asked: renderer, drawing, gl: `${gl} (${(await glLibraries(app.pid)).join(', ') || 'no GL driver loaded'})` };
}

// The GL driver libraries the process tree has loaded (the engine masks the GL's
// name to the page): Mesa's software rasterisers show up here.
async function glLibraries(pid) {
  const found = new Set();
  for (const p of await descendants(pid)) {
    const maps = await readFile(`/proc/${p}/maps`, 'utf8').catch(() => '');
    for (const m of maps.matchAll(/\/([^/\s]*(?:swrast|gallium|lvp|llvmpipe|swiftshader|_dri)[^/\s]*\.so[^/\s]*)$/gim)) found.add(m[1]);
  }
  return [...found];
}

// The GL behind a WebGL2 context of the page's engine, or why there is none.
const glProbe = `
  const gl = document.createElement('canvas').getContext('webgl2');
  if (!gl) return 'no WebGL2 context';
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return String(name);`;

// ------------------------------------------------------------------ Chromium

async function startPageServer() {
  const csp = await contentSecurityPolicy();
  const events = new Map();
  const waiters = [];
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const headers = { 'Content-Security-Policy': csp, 'Cache-Control': 'no-store' };
    if (url.pathname.startsWith('/__bench/')) {
      const what = url.pathname.slice('/__bench/'.length);
      const value = url.searchParams.get('v');
      events.set(what, /^-?[\d.]+$/.test(value) ? Number(value) : value);
      waiters.splice(0).forEach((w) => w());
      response.writeHead(204, headers).end();
      return;
    }
    if (url.pathname === '/favicon.ico') { response.writeHead(204, headers).end(); return; }
    try {
      let body;
      if (url.pathname === '/assets/bench-bridge.js') {
        body = await readFile(join(here, 'bench-bridge.js'));
      } else {
        const file = normalize(join(pageDir, url.pathname === '/' ? 'index.html' : url.pathname));
        if (!file.startsWith(pageDir + sep)) throw new Error('outside');
        body = await readFile(file);
        // The stand-in backend goes in front of the page's own script.
        if (file.endsWith('index.html')) {
          body = Buffer.from(String(body).replace('<script type="module"',
            '<script src="/assets/bench-bridge.js"></script>\n  <script type="module"'));
        }
      }
      response.writeHead(200, { ...headers, 'Content-Type': types[extname(url.pathname)] ?? 'text/html; charset=utf-8' });
      response.end(body);
    } catch {
      response.writeHead(404, headers).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    reset: () => events.clear(),
    async waitFor(what, timeout = 30000) {
      const deadline = Date.now() + timeout;
      while (!events.has(what)) {
        if (Date.now() > deadline) throw new Error(`Chromium did not report ${what}`);
        await new Promise((r) => { waiters.push(r); setTimeout(r, 200); });
      }
      return events.get(what);
    },
    close: () => server.close(),
  };
}

// renderer: as for useRenderer. For WebGL, Chromium's GPU process is let use the
// software GL there is (it refuses software GL unless told otherwise); otherwise it
// runs without a GPU process, as it did before the renderer could be picked.
async function startChromium(display, server, scene, renderer = 'page') {
  const profile = await mkdtemp(join(tmpdir(), 'qel-bench-chromium-'));
  server.reset();
  const gpu = renderer === 'webgl' ? ['--ignore-gpu-blocklist', '--enable-unsafe-swiftshader'] : ['--disable-gpu'];
  const t0 = Date.now();
  const child = spawn('/usr/bin/chromium', [
    '--no-sandbox', ...gpu, '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, '--window-size=1120,760',
    `--app=${server.base}/index.html?scene=${scene}&lines=${LINES}&floodMib=${FLOOD_MIB}&renderer=${renderer}`,
  ], { env: { ...process.env, DISPLAY: display.display }, stdio: 'ignore' });
  const exited = new Promise((r) => child.on('exit', r));
  const readyAt = await server.waitFor('ready');
  return {
    pid: child.pid,
    startupMs: readyAt - t0,
    async quit() {
      for (const p of (await descendants(child.pid)).reverse()) {
        try { process.kill(p, 'SIGTERM'); } catch { /* gone */ }
      }
      await Promise.race([exited, sleep(5000)]);
      if (child.exitCode === null) child.kill('SIGKILL');
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// --------------------------------------------------------------- the scenes

async function qelSession(display, peer, app) {
  const ui = hands(app, display);
  await ui.fill('#host', peer.host);
  await ui.fill('#port', String(peer.port));
  await ui.fill('#username', peer.user);
  await ui.fill('#password', peer.password);
  await ui.click('#connectButton');
  await ui.waitForDialog();
  await ui.accept();
  await ui.waitForTerminal('the prompt', (t) => t.includes('qel-e2e$'));
  await ui.type('#commandInput', `seq 1 ${LINES}\uE007`);
  await ui.waitForTerminal('the output', (t) => new RegExp(`^${LINES}$`, 'm').test(t), 60000);
  return ui;
}

// Types KEYS letters into the terminal with real X input and times each echo:
// in the page (keydown to the echo in the terminal's rows) and from the X server's
// side (the key press to the window's drawing, seen by the X probe), with the
// steps between on one clock (the wall clock, ms).
async function echoTimes(display, app, ui) {
  await ui.type('#commandInput', 'clear\uE007');
  await sleep(500);
  await app.session.execute(`
    const terminal = window.__qelTerminal;
    const now = () => performance.timeOrigin + performance.now();
    const bench = window.__echoBench = { keys: [], echoes: [], outputs: [] };
    // A blinking cursor draws on its own; the probe must see only the echoes.
    document.styleSheets[0].insertRule('.xterm .xterm-cursor-blink { animation: none !important; }');
    // When each output event reaches the page: splits the path into the part up to
    // the page (shell, backend, server) and the terminal's own part (parse, render).
    window.__qel.listen('ssh-output', (e) => {
      bench.sessionId = e.payload.session_id;
      bench.outputs.push(now());
      if (bench.waiting) { const w = bench.waiting; bench.waiting = null; w(now()); }
    });
    document.addEventListener('keydown', (e) => { if (/^[a-z]$/.test(e.key)) bench.keys.push(now()); }, true);
    const typed = () => {
      const text = terminal.rows().join('').replace(/\\s/g, '');
      const at = text.lastIndexOf('qel-e2e$');
      return at < 0 ? 0 : (text.slice(at + 8).match(/[a-z]/g) || []).length;
    };
    // Each drawing of the rows (either renderer) that shows more echoes.
    terminal.onRender(() => {
      const t = now();
      const n = typed();
      while (bench.echoes.length < n) bench.echoes.push(t);
    });`);
  // A real click into the terminal gives it the keyboard focus.
  const p = await ui.screenPoint('#terminal');
  await x11(display, 'xdotool', ['mousemove', String(p.x), String(p.y), 'click', '1']);
  await sleep(300);
  const probe = await startProbe(display, await windowOfProcess(display, app.pid));
  await x11(display, 'xdotool', ['type', '--delay', '60', letters()]);
  await waitFor('every echo', () => app.session.execute(`return window.__echoBench.echoes.length >= ${KEYS}`), { timeout: 20000 })
    .catch(() => {});
  await sleep(500);
  await probe.stop();
  const { keys, echoes, outputs } = await app.session.execute('return window.__echoBench');
  // The whole timeline, for looking into it: QEL_BENCH_TIMELINE=file.
  if (process.env.QEL_BENCH_TIMELINE) {
    const all = [...probe.keys.map((t) => [t, 'x-key']), ...probe.damages.map((d) => [d.at, `drawn ${d.rect.join(' ')}`]),
      ...keys.map((t) => [t, 'keydown']), ...outputs.map((t) => [t, 'output']), ...echoes.map((t) => [t, 'rows'])];
    all.sort((a, b) => a[0] - b[0]);
    const { writeFile } = await import('node:fs/promises');
    await writeFile(process.env.QEL_BENCH_TIMELINE, all.map(([t, w]) => `${(t - all[0][0]).toFixed(1)} ${w}`).join('\n'));
  }
  const n = Math.min(keys.length, echoes.length);
  const times = [];
  const toPage = [];
  for (let i = 0; i < n; i++) {
    times.push(echoes[i] - keys[i]);
    const arrived = outputs.find((t) => t >= keys[i]);
    if (arrived !== undefined && arrived <= echoes[i]) toPage.push(arrived - keys[i]);
  }
  // The steps, each key's X press matched to the page's keydown and echo by order.
  // The engine also draws for other reasons (the key's own handling), so the echo
  // is drawn by the first drawing after it reached the terminal's rows. The
  // page's clock counts whole milliseconds.
  const drawn = [];
  const steps = { xToKeydown: [], keydownToOutput: toPage, outputToRows: [], rowsToDrawn: [] };
  const m = Math.min(probe.keys.length, keys.length);
  for (let i = 0; i < m; i++) steps.xToKeydown.push(keys[i] - probe.keys[i]);
  for (let i = 0; i < Math.min(n, m); i++) {
    const arrived = outputs.find((t) => t >= keys[i]);
    if (arrived !== undefined && arrived <= echoes[i]) steps.outputToRows.push(echoes[i] - arrived);
    const damage = probe.damages.find((d) => d.at >= echoes[i]);
    if (damage) {
      steps.rowsToDrawn.push(damage.at - echoes[i]);
      drawn.push(damage.at - probe.keys[i]);
    }
  }
  // The same echo asked for by the page itself (no keyboard, no drawing): the
  // shell's bridge, the backend's pump and the server, there and back.
  const roundTrips = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const bench = window.__echoBench;
    (async () => {
      const times = [];
      for (let i = 0; i < ${KEYS}; i++) {
        const echoed = new Promise((r) => { bench.waiting = r; });
        const t0 = performance.timeOrigin + performance.now();
        await window.__qel.invoke('send_ssh_input', { sessionId: bench.sessionId, data: 'z' });
        times.push((await echoed) - t0);
        await new Promise((r) => setTimeout(r, 23 + (i % 7)));
      }
      done(times);
    })();`);
  await ui.type('#commandInput', '\u0015');
  return { times, toPage, roundTrips, drawn, steps, typed: keys.length, echoed: echoes.length };
}

// ------------------------------------------------------- seen from the X server

// The X probe on one window: every key press the server handles and every drawing
// into the window, on the wall clock (ms) like the page's own timestamps.
async function startProbe(display, windowId) {
  const child = spawn(probeBinary, [String(windowId)], {
    env: { ...process.env, DISPLAY: display.display }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((r) => child.on('exit', r));
  const keys = [];
  const damages = [];
  let ready;
  const started = new Promise((r) => { ready = r; });
  createInterface({ input: child.stdout }).on('line', (line) => {
    const [kind, at, ...rest] = line.split(' ');
    const ms = Number(at) / 1000;
    if (kind === 'ready') ready();
    else if (kind === 'key') keys.push(ms);
    else if (kind === 'damage') damages.push({ at: ms, rect: rest.map(Number) });
  });
  await Promise.race([started, exited.then((code) => { throw new Error(`x probe exited (${code})`); })]);
  return { keys, damages, async stop() { child.stdin.end(); await exited; } };
}

// For each key press, the first drawing into the window after it (ms), when that
// drawing comes before the next key press plus a second.
function keyToDrawing(keys, damages) {
  const times = [];
  let j = 0;
  for (let i = 0; i < keys.length; i++) {
    while (j < damages.length && damages[j].at < keys[i]) j++;
    if (j < damages.length && damages[j].at - keys[i] < 1000) times.push(damages[j].at - keys[i]);
  }
  return times;
}

const letters = () => {
  let text = '';
  for (let i = 0; i < KEYS; i++) text += String.fromCharCode(97 + (i % 26));
  return text;
};

// The native anchor: xterm running OpenSSH's ssh to the same server, the same
// xdotool typing, key press to drawing seen by the same probe.
async function xtermEcho(display, peer) {
  const dir = await mkdtemp(join(tmpdir(), 'qel-bench-xterm-'));
  const run = (cmd, argv) => new Promise((res, rej) => {
    const c = spawn(cmd, argv, { stdio: 'ignore' });
    c.on('exit', (code) => (code === 0 ? res() : rej(new Error(`${cmd} exited ${code}`))));
  });
  await run('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-f', join(dir, 'key')]);
  await peer.authorize(await readFile(join(dir, 'key.pub'), 'utf8'));
  const connected = join(dir, 'connected');
  const xterm = spawn('xterm', ['-geometry', '100x30+0+0', '-fa', 'DejaVu Sans Mono', '-fs', '11', '-e', 'ssh', '-tt',
    '-i', join(dir, 'key'), '-p', String(peer.port), '-o', 'StrictHostKeyChecking=no', '-o', `UserKnownHostsFile=${join(dir, 'known_hosts')}`,
    '-o', 'PermitLocalCommand=yes', '-o', `LocalCommand=touch ${connected}`, `${peer.user}@${peer.host}`],
  { env: { ...process.env, DISPLAY: display.display }, stdio: 'ignore' });
  const exited = new Promise((r) => xterm.on('exit', r));
  try {
    await waitFor('ssh in xterm to log in', () => readFile(connected).then(() => true, () => false), { timeout: 20000 });
    const windowId = await waitFor('the xterm window', () => windowOfProcess(display, xterm.pid).catch(() => ''), { timeout: 10000 });
    await sleep(1000); // the prompt
    await x11(display, 'xdotool', ['mousemove', '200', '200', 'click', '1']);
    await x11(display, 'xdotool', ['type', '--delay', '60', 'clear\n']);
    await sleep(500);
    const probe = await startProbe(display, windowId);
    await x11(display, 'xdotool', ['type', '--delay', '60', letters()]);
    await sleep(1000);
    await probe.stop();
    return keyToDrawing(probe.keys, probe.damages);
  } finally {
    xterm.kill('SIGTERM');
    await Promise.race([exited, sleep(3000)]);
    await rm(dir, { recursive: true, force: true });
  }
}

// -------------------------------------------------------------------- flood

// The flood file: lines of 80 bytes, a 7-digit number, a space and a fixed text;
// bench-bridge.js builds the same lines for Chromium.
const FLOOD_TEXT = 'the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOP';
// Whole 80-byte lines: a size that is not a multiple of 80 is rounded down.
const floodLines = () => Math.floor((FLOOD_MIB * 1024 * 1024) / 80);

// `cat` of the flood file in the real window. Meanwhile a WebDriver call every
// 100 ms (its answer time is the window's responsiveness; it also looks for the
// end mark) and the tree's PSS every half second.
async function qelFlood(app, ui) {
  if (FLOOD_TEXT.length !== 71) throw new Error('flood lines must be 80 bytes');
  // Whatever an earlier scene left on the shell's line goes first.
  await ui.type('#commandInput', 'clear\uE007');
  await sleep(500);
  await ui.type('#commandInput',
    `awk -v t='${FLOOD_TEXT}' 'BEGIN{for(i=1;i<=${floodLines()};i++)printf "%07d %s\\n",i,t}' > ~/flood.txt; echo MADE-$(wc -c < ~/flood.txt)\uE007`);
  const size = floodLines() * 80;
  await ui.waitForTerminal('the flood file', (t) => new RegExp(`^MADE-${size}$`, 'm').test(t), 120000)
    .catch(async (error) => { console.error(await ui.terminalText()); throw error; });
  await ui.type('#commandInput', 'clear\uE007');
  await sleep(2000);
  const idle = await treePss(app.pid);
  const idleUnique = await treeUnique(app.pid);
  // The end: the first drawing of the rows that shows the end mark (the page's clock).
  await app.session.execute(`
    window.__floodEnd = null;
    const terminal = window.__qelTerminal;
    const stop = terminal.onRender(() => {
      if (!terminal.rows().some((row) => row.trim() === 'END-42')) return;
      window.__floodEnd = Date.now();
      stop();
    });`);
  await ui.type('#commandInput', 'cat ~/flood.txt; echo END-$((40+2))\uE007');
  const t0 = Date.now();
  // QEL_BENCH_PERF=dir: a CPU profile of every process of the program for 3 s of
  // the flood, one perf.data file each (perf report -i FILE --sort dso,sym).
  if (process.env.QEL_BENCH_PERF) {
    const { mkdir } = await import('node:fs/promises');
    await mkdir(process.env.QEL_BENCH_PERF, { recursive: true });
    await sleep(500);
    for (const p of await descendants(app.pid)) {
      const name = (await readFile(`/proc/${p}/comm`, 'utf8').catch(() => '')).trim();
      spawn('perf', ['record', '-q', '-g', '-p', String(p), '-o', join(process.env.QEL_BENCH_PERF, `${name}-${p}.data`), '--', 'sleep', '3'],
        { stdio: 'ignore' });
    }
  }
  const calls = [];
  let peak = idle.mib;
  let peakEach = idle.each;
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      const now = await treePss(app.pid);
      if (now.mib > peak) { peak = now.mib; peakEach = now.each; }
      await sleep(500);
    }
  })();
  let seconds = null;
  while (seconds === null && Date.now() - t0 < 600000) {
    const t = performance.now();
    const end = await app.session.execute('return window.__floodEnd');
    calls.push(performance.now() - t);
    if (end) { seconds = (end - t0) / 1000; break; }
    await sleep(100);
  }
  sampling = false;
  await sampler;
  const afterUnique = await treeUnique(app.pid);
  await sleep(10000);
  const settled = (await treePss(app.pid)).mib;
  return { seconds, calls, idle: idle.mib, peak, settled, idleUnique, afterUnique, idleEach: idle.each, peakEach };
}

// The same bytes fed to the same page in Chromium by the stand-in backend.
async function chromiumFlood(display, server, renderer = 'page') {
  const chromium = await startChromium(display, server, 'flood', renderer);
  try {
    // The stand-in waits 2 s before the flood: the idle figure is taken then.
    await sleep(1000);
    const idle = (await treePss(chromium.pid)).mib;
    const started = await server.waitFor('flood-start', 60000);
    let peak = idle;
    let ended = null;
    server.waitFor('flood-end', 600000).then((t) => { ended = t; }, () => { ended = NaN; });
    while (ended === null) {
      peak = Math.max(peak, (await treePss(chromium.pid)).mib);
      await sleep(500);
    }
    const drawing = { asked: renderer, drawing: await server.waitFor('renderer'), gl: await server.waitFor('gl') };
    return { seconds: (ended - started) / 1000, idle, peak, renderer: drawing };
  } finally {
    await chromium.quit();
  }
}

// Which renderer was asked for, which one drew, and the GL a WebGL2 context had.
const rendererText = (r) => (r ? `renderer asked ${r.asked}, drawn by ${r.drawing}; WebGL2 here: ${r.gl}` : 'renderer n/a');

function printFlood(q, c) {
  const mb = (floodLines() * 80) / 1e6;
  console.log(`\nflood: cat of ${FLOOD_MIB} MiB (${floodLines()} lines of 80 bytes) drawn by the terminal; load ${q.load ?? 'n/a'}`);
  console.log(`  QEL: ${rendererText(q.renderer)}`);
  if (c) console.log(`  Chromium: ${rendererText(c.renderer)}`);
  console.log(`  QEL window ${q.seconds === null ? 'did not finish' : `${fmt(q.seconds, 2)} s, ${fmt(mb / q.seconds)} MB/s`}` +
    `; Chromium --app, same page and bytes ${c ? `${fmt(c.seconds, 2)} s, ${fmt(mb / c.seconds)} MB/s` : 'n/a'}`);
  console.log(`  WebDriver calls during the flood: ${q.calls.length}, median ${fmt(median(q.calls))} ms, ` +
    `p99 ${fmt(percentile(q.calls, 99))} ms, max ${fmt(Math.max(...q.calls))} ms (target: each <= 100 ms)`);
  console.log(`  QEL PSS: idle with the session ${fmt(q.idle)} MiB, peak during the flood ${fmt(q.peak)} MiB, ` +
    `growth ${fmt(q.peak - q.idle)} MiB (target <= 50 MB = 47.7 MiB), 10 s after the flood ${fmt(q.settled)} MiB; pages counted once ${fmt(q.idleUnique)} -> ${fmt(q.afterUnique)} MiB after`);
  if (c) console.log(`  Chromium PSS: idle with the session ${fmt(c.idle)} MiB, peak during the flood ${fmt(c.peak)} MiB, growth ${fmt(c.peak - c.idle)} MiB`);
  const each = (m) => Object.entries(m).map(([n, v]) => `${n} ${fmt(v)}`).join(', ');
  console.log(`  by process (MiB): idle ${each(q.idleEach)}; at the peak ${each(q.peakEach)}`);
  if (c && q.seconds) console.log(`  rate QEL / Chromium: ${fmt(c.seconds / q.seconds, 2)} (target >= 1.0)`);
  const slow = q.calls.filter((x) => x > 100).length;
  console.log(`  targets: responsive ${slow === 0 ? 'met' : `MISSED (${slow} calls over 100 ms)`}, memory ${q.peak - q.idle <= 47.7 ? 'met' : 'MISSED'}`);
}

// The machine's load averages (1, 5, 15 min) when a figure was taken.
const loadNow = async () => (await readFile('/proc/loadavg', 'utf8')).split(' ').slice(0, 3).join(' ');

// measure(app, ui) once per renderer asked for, each in a program of its own with
// a session open; its figures with the renderer that drew and the machine's load.
async function eachRenderer(display, peer, measure) {
  const figures = [];
  for (const renderer of RENDERERS) {
    const profile = await makeProfile();
    const app = await startQel(display, profile);
    try {
      const drawing = await useRenderer(app, renderer);
      const ui = await qelSession(display, peer, app);
      const load = await loadNow();
      figures.push({ ...(await measure(app, ui)), renderer: drawing, load });
    } finally {
      await app.quit();
      await profile.remove();
    }
  }
  return figures;
}

// One program per renderer, then Chromium with each renderer, and all printed
// together.
async function floodOnly() {
  const display = await startDisplay();
  const server = await startPageServer();
  const peer = await startSshPeer();
  const results = [];
  try {
    results.push(...(await eachRenderer(display, peer, qelFlood)).map((q) => ({ q })));
    if (!args.includes('--qel-only')) {
      for (const [i, renderer] of RENDERERS.entries()) results[i].c = await chromiumFlood(display, server, renderer);
    }
  } finally {
    await peer.stop();
    server.close();
    await display.stop();
  }
  for (const { q, c } of results) printFlood(q, c);
}

// -------------------------------------------------------------------- main

function printEcho(echo, anchor) {
  const line = (name, xs) => console.log(`  ${name}: median ${fmt(median(xs))} ms, p99 ${fmt(percentile(xs, 99))} ms (${xs.length})`);
  console.log(`\nkey to echo, ${KEYS} letters typed by xdotool (--delay 60); the DOM renderer's cursor does not blink` +
    ` meanwhile (the WebGL renderer's does, on its canvas); load ${echo.load ?? 'n/a'}`);
  if (echo.renderer) console.log(`  QEL: ${rendererText(echo.renderer)}`);
  line('QEL, X key press to the window drawn (target: median <= 12, p99 <= 25)', echo.drawn);
  if (anchor) line('xterm + OpenSSH ssh, X key press to the window drawn', anchor);
  line('QEL in the page, keydown to the echo in the terminal rows', echo.times);
  console.log('  QEL by step (each a median; keydown, xterm.js onData and the send are one task):');
  line('    X key press -> page keydown', echo.steps.xToKeydown);
  line('    keydown -> output event in the page (send, backend, server, event)', echo.steps.keydownToOutput);
  line('    output event -> echo in the rows (parse, render)', echo.steps.outputToRows);
  line('    rows -> window drawn (engine paint, X)', echo.steps.rowsToDrawn);
  line('    send_ssh_input -> its echo event (script, no keyboard, no drawing)', echo.roundTrips);
  console.log(`  QEL drawn, in typing order: ${echo.drawn.map((x) => fmt(x, 0)).join(' ')}`);
  if (anchor) console.log(`  xterm drawn, in typing order: ${anchor.map((x) => fmt(x, 0)).join(' ')}`);
  const met = median(echo.drawn) <= 12 && percentile(echo.drawn, 99) <= 25;
  console.log(`  target: ${met ? 'met' : 'MISSED'}`);
}

// Only the echo figures (for looking into them): one program start, one session,
// and the xterm + ssh anchor on the same display and server.
async function echoOnly() {
  const display = await startDisplay();
  const peer = await startSshPeer();
  const echoes = [];
  let anchor;
  try {
    echoes.push(...(await eachRenderer(display, peer, (app, ui) => echoTimes(display, app, ui))));
    anchor = await xtermEcho(display, peer);
  } finally {
    await peer.stop();
    await display.stop();
  }
  for (const echo of echoes) printEcho(echo, anchor);
}

// Only the start-up figures and the idle memory, side by side (for looking into start-up).
async function startupOnly() {
  const display = await startDisplay();
  const server = await startPageServer();
  const q = { startup: [], idle: [] };
  const c = { startup: [], idle: [] };
  try {
    for (let run = 0; run < RUNS; run++) {
      const profile = await makeProfile();
      const app = await startQel(display, profile);
      try {
        q.startup.push(app.startupMs);
        await sleep(2000);
        q.idle.push((await treePss(app.pid)).mib);
      } finally {
        await app.quit();
        await profile.remove();
      }
      const chromium = await startChromium(display, server, 'idle');
      c.startup.push(chromium.startupMs);
      await sleep(2000);
      c.idle.push((await treePss(chromium.pid)).mib);
      await chromium.quit();
      process.stderr.write(`run ${run + 1}/${RUNS}: qel ${fmt(q.startup.at(-1), 0)} ms, chromium ${fmt(c.startup.at(-1), 0)} ms\n`);
    }
  } finally {
    server.close();
    await display.stop();
  }
  console.log(`\nstart-up to page loaded, median of ${RUNS}: QEL ${fmt(median(q.startup), 0)} ms, Chromium --app ${fmt(median(c.startup), 0)} ms, ratio ${(median(q.startup) / median(c.startup)).toFixed(2)} (target <= 0.60)`);
  console.log(`PSS idle after start-up, median: QEL ${fmt(median(q.idle))} MiB, Chromium ${fmt(median(c.idle))} MiB`);
  console.log(`start-ups ms QEL [${q.startup.map((x) => fmt(x, 0))}], Chromium [${c.startup.map((x) => fmt(x, 0))}]`);
}

async function main() {
  if (args.includes('--echo-only')) return echoOnly();
  if (args.includes('--startup-only')) return startupOnly();
  if (args.includes('--flood-only')) return floodOnly();
  const display = await startDisplay();
  const server = await startPageServer();
  const peer = await startSshPeer();
  const results = { qel: { startup: [] }, chromium: { startup: [] } };
  try {
    // Start-up, alternating the two so that load on the machine falls on both.
    for (let run = 0; run < RUNS; run++) {
      const profile = await makeProfile();
      const app = await startQel(display, profile);
      // A failed scene still ends the program and its driver and bus.
      try {
        results.qel.startup.push(app.startupMs);
        if (run === 0) {
          results.qel.renderer = await useRenderer(app, RENDERERS[0]);
          await sleep(2000);
          results.qel.idle = await treePss(app.pid);
          const ui = await qelSession(display, peer, app);
          await sleep(2000);
          results.qel.session = await treePss(app.pid);
          results.qel.unique = await treeUnique(app.pid);
          const renderer = results.qel.renderer;
          results.qel.echo = { ...(await echoTimes(display, app, ui)), renderer, load: await loadNow() };
          if (!args.includes('--no-flood')) {
            results.qel.flood = { ...(await qelFlood(app, ui)), renderer, load: await loadNow() };
          }
        }
      } finally {
        await app.quit();
        await profile.remove();
      }

      const chromium = await startChromium(display, server, run === 0 ? 'session' : 'idle');
      results.chromium.startup.push(chromium.startupMs);
      if (run === 0) {
        await server.waitFor('output', 60000);
        await sleep(2000);
        results.chromium.session = await treePss(chromium.pid);
        results.chromium.unique = await treeUnique(chromium.pid);
      } else if (run === 1) {
        await sleep(2000);
        results.chromium.idle = await treePss(chromium.pid);
      }
      await chromium.quit();
      process.stderr.write(`run ${run + 1}/${RUNS}: qel ${fmt(results.qel.startup.at(-1), 0)} ms, chromium ${fmt(chromium.startupMs, 0)} ms\n`);
    }
    if (results.qel.flood) results.chromium.flood = await chromiumFlood(display, server, RENDERERS[0]);
    results.anchor = await xtermEcho(display, peer);
  } finally {
    await peer.stop();
    server.close();
    await display.stop();
  }

  const q = results.qel;
  const c = results.chromium;
  const echo = q.echo.times;
  const rows = [
    ['start-up to page loaded, median (ms)', median(q.startup), median(c.startup), 'QEL <= 0.6 x Chromium'],
    ['start-up, min..max (ms)', `${fmt(Math.min(...q.startup), 0)}..${fmt(Math.max(...q.startup), 0)}`, `${fmt(Math.min(...c.startup), 0)}..${fmt(Math.max(...c.startup), 0)}`, ''],
    ['PSS idle after start-up (MiB)', q.idle.mib, c.idle?.mib, ''],
    [`PSS, SSH session + seq 1 ${LINES} (MiB)`, q.session.mib, c.session.mib, 'QEL <= 0.5 x Chromium'],
    ['  the same, pages of the tree each counted once (MiB)', q.unique, c.unique, ''],
    ['processes counted', q.session.processes.length, c.session.processes.length, ''],
    [`X key press to echo drawn, median (ms, ${q.echo.drawn.length} keys)`, median(q.echo.drawn), '', `<= 12 ms; xterm + ssh ${fmt(median(results.anchor))}`],
    ['X key press to echo drawn, p99 (ms)', percentile(q.echo.drawn, 99), '', `<= 25 ms; xterm + ssh ${fmt(percentile(results.anchor, 99))}`],
    [`keydown to echo in the rows, median (ms, ${echo.length} keys)`, median(echo), '', ''],
    ['keydown to echo in the rows, p99 (ms)', percentile(echo, 99), '', ''],
    ['  of which key to output event in the page, median (ms)', median(q.echo.toPage), '', ''],
    ['send_ssh_input to its echo event, no keyboard or drawing, median (ms)', median(q.echo.roundTrips), '', ''],
  ];
  console.log(`\nQEL end-to-end figures (${RUNS} start-ups each, Xvfb, software rendering)\n`);
  console.log('| measure | QEL | Chromium --app | target |');
  console.log('|---|---:|---:|---|');
  for (const [name, a, b, target] of rows) {
    const f = (v) => (typeof v === 'number' ? fmt(v) : v ?? '');
    console.log(`| ${name} | ${f(a)} | ${f(b)} | ${target} |`);
  }
  const ratio = q.session.mib / c.session.mib;
  const startupRatio = median(q.startup) / median(c.startup);
  console.log(`\nstart-up ratio QEL / Chromium: ${startupRatio.toFixed(2)} (target <= 0.60)`);
  console.log(`PSS ratio QEL / Chromium: ${ratio.toFixed(2)} (target <= 0.50); counting each page once: ${(q.unique / c.unique).toFixed(2)}`);
  console.log(`QEL processes: ${q.session.processes.join(', ')}`);
  console.log(`Chromium processes: ${c.session.processes.join(', ')}`);
  console.log(`echo: ${q.echo.typed} keys seen, ${q.echo.echoed} echoes; start-ups ms QEL [${q.startup.map((x) => fmt(x, 0))}], Chromium [${c.startup.map((x) => fmt(x, 0))}]`);
  printEcho(q.echo, results.anchor);
  if (q.flood) printFlood(q.flood, c.flood);
  const met = [
    ['start-up', startupRatio <= 0.6],
    ['memory', ratio <= 0.5],
    ['echo', median(q.echo.drawn) <= 12 && percentile(q.echo.drawn, 99) <= 25],
  ];
  console.log(`targets: ${met.map(([n, ok]) => `${n} ${ok ? 'met' : 'MISSED'}`).join(', ')}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
