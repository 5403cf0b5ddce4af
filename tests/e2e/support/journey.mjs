// What the journeys add to the window harness (tests/window/support): one shared
// set-up and clean-up of a journey's world, a user's hands (clicks, typing, dialogs,
// real X pointer input), eyes (terminal text, screenshots of the real window), and
// the peers a journey talks to (the throwaway OpenSSH server, the keyring, the
// stand-in Remote Desktop client).
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';
import { mkdir, mkdtemp, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { promisify } from 'node:util';
import {
  cleanUp, launchApp, makeProfile, sleep, startDisplay, startSessionBus, waitFor,
} from '../../window/support/webdriver.mjs';
import { x11 } from '../../window/support/x11.mjs';

export { sleep, waitFor, x11 };

const run = promisify(execFile);
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The journeys start sshd and create a login user; without root they skip.
export const rootSkip = process.getuid() === 0
  ? false
  : 'needs root: starts sshd and creates a login user (CI runs as root)';

// The exit status of a test file that did not run: ctest reports it as Skipped
// (SKIP_RETURN_CODE), never as passed. The file is run by node directly, not
// under `node --test`, which would turn any status into a failure.
export const SKIPPED_STATUS = 77;

// Ends a test file that needs root before any of its tests runs when it has no
// root, with a line that says so and the skip status. Call at the file's top.
export function skipFileWithoutRoot() {
  if (!rootSkip) return;
  const file = process.argv[1]?.split('/').pop() ?? 'this file';
  console.log(`SKIPPED: ${file}: ${rootSkip}`);
  process.exit(SKIPPED_STATUS);
}

// ------------------------------------------------------------- the world

/**
 * Sets up one journey's world before its tests and cleans it up after them, every
 * step whatever failed before it: a virtual display, a throwaway profile, a
 * private session bus with an unlocked keyring, and the program on them.
 *   ssh: true         also the throwaway OpenSSH server; it needs root, so without
 *                     root the whole file is skipped (skipFileWithoutRoot)
 *   rdpStandIn: true  the stand-in Remote Desktop client on PATH
 * Answers { display, profile, bus, peer, standIn, app, ui, start(), stop() }, filled
 * in once the set-up has run. stop() quits the program and ends its bus; start()
 * starts both again on the same profile, so the program must find what it kept on
 * disk. `ui` (the user's hands) stays valid across a restart.
 */
export function journey({ ssh = false, rdpStandIn = false } = {}) {
  const world = { display: null, profile: null, bus: null, peer: null, standIn: null, app: null };
  if (ssh) skipFileWithoutRoot();
  let current = null;
  world.ui = new Proxy({}, { get: (_, name) => current?.[name] });

  world.start = async () => {
    // A new bus and keyring daemon each time: a saved password must come from the
    // keyring file on disk, not from a daemon's memory.
    world.bus = await startSessionBus(world.profile, { keyring: true });
    world.app = await launchApp({ display: world.display, profile: world.profile, bus: world.bus });
    current = hands(world.app, world.display);
  };
  world.stop = async () => {
    const { app, bus } = world;
    world.app = null;
    world.bus = null;
    current = null;
    await cleanUp(() => app?.quit(), () => bus?.stop());
  };

  before(async () => {
    if (ssh && rootSkip) return;
    if (rdpStandIn) world.standIn = await installRdpStandIn();
    if (ssh) world.peer = await startSshPeer();
    world.display = await startDisplay();
    world.profile = await makeProfile();
    await world.start();
  });
  after(() => cleanUp(
    // A stand-in client still running would keep its credential; let it end first.
    () => world.standIn?.release(),
    () => world.stop(),
    () => world.profile?.remove(),
    () => world.display?.stop(),
    () => world.peer?.stop(),
    () => world.standIn?.remove(),
  ));
  return world;
}

// ---------------------------------------------------------------- the SSH peer

// Starts qel-e2e-peers: a throwaway user and sshd. Answers { host, port, user,
// password, fingerprint, rekey(), authorize(publicKeyLine), stop() }.
export async function startSshPeer() {
  const binary = process.env.QEL_E2E_PEERS;
  assert.ok(binary, 'QEL_E2E_PEERS names the peers program (set by CTest)');
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((r) => child.on('exit', r));
  const lines = createInterface({ input: child.stdout });
  const queue = [];
  let waiting = null;
  lines.on('line', (line) => {
    if (waiting) { const w = waiting; waiting = null; w(line); } else queue.push(line);
  });
  const nextLine = () => {
    if (queue.length) return Promise.resolve(queue.shift());
    return Promise.race([
      new Promise((r) => { waiting = r; }),
      exited.then((code) => { throw new Error(`qel-e2e-peers exited (${code})`); }),
    ]);
  };
  const peer = JSON.parse(await nextLine());
  if (peer.skip) throw new Error(peer.skip);
  peer.rekey = async () => {
    child.stdin.write('rekey\n');
    const next = JSON.parse(await nextLine());
    peer.fingerprint = next.fingerprint;
    return next.fingerprint;
  };
  peer.authorize = async (publicKeyLine) => {
    child.stdin.write(`authorize ${publicKeyLine.trim()}\n`);
    const next = JSON.parse(await nextLine());
    if (!next.authorized) throw new Error(`qel-e2e-peers: ${next.error}`);
  };
  peer.stop = async () => {
    child.stdin.end();
    // Its clean-up (sshd, the user and its home) is bounded; the timer must not
    // keep the test process alive once the peer is gone.
    let timer;
    await Promise.race([exited, new Promise((r) => { timer = setTimeout(r, 30000); })]);
    clearTimeout(timer);
  };
  return peer;
}

// ------------------------------------------------------------- the user's hands

// Adds element, dialog and X-input helpers to a launched app.
export function hands(app, display) {
  const s = app.session;
  const find = async (css) => (await s.command('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
  const h = {
    find,
    async click(css) { await s.command('POST', `/element/${await find(css)}/click`, {}); },
    async clear(css) { await s.command('POST', `/element/${await find(css)}/clear`, {}); },
    // Types as keystrokes into the element (it gets the focus first).
    async type(css, text) { await s.command('POST', `/element/${await find(css)}/value`, { text }); },
    async fill(css, text) { await h.clear(css); await h.type(css, text); },
    text: (css) => s.execute('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [css]),
    value: (css) => s.execute('return document.querySelector(arguments[0]).value;', [css]),
    attribute: (css, name) => s.execute('return document.querySelector(arguments[0]).getAttribute(arguments[1]);', [css, name]),
    visible: (css) => s.execute(`const e = document.querySelector(arguments[0]);
      return !!e && !e.closest('[hidden]') && e.getClientRects().length > 0;`, [css]),
    // Chooses the option with this text in a select, by clicking it.
    async choose(css, optionText) {
      const index = await s.execute(`return [...document.querySelector(arguments[0]).options]
        .findIndex((o) => o.textContent === arguments[1]) + 1;`, [css, optionText]);
      assert.ok(index > 0, `no option "${optionText}" in ${css}`);
      await h.click(`${css} > option:nth-child(${index})`);
    },
    // The web view's own alert, confirm and prompt dialogs.
    alertText: () => s.command('GET', '/alert/text'),
    async waitForDialog(timeout = 20000) {
      return waitFor('a dialog', () => h.alertText().catch(() => null), { timeout });
    },
    accept: () => s.command('POST', '/alert/accept', {}),
    dismiss: () => s.command('POST', '/alert/dismiss', {}),
    answer: async (text) => { await s.command('POST', '/alert/text', { text }); await h.accept(); },
    // The element's centre on the screen (the page's viewport starts at the window's origin).
    async screenPoint(css) {
      const win = await s.windowRect();
      const r = await s.execute(`const b = document.querySelector(arguments[0]).getBoundingClientRect();
        return { x: b.x + b.width / 2, y: b.y + b.height / 2 };`, [css]);
      return { x: Math.round(win.x + r.x), y: Math.round(win.y + r.y) };
    },
    // Real X pointer input: a double click and a drag and drop.
    async doubleClick(css) {
      const p = await h.screenPoint(css);
      await x11(display, 'xdotool', ['mousemove', String(p.x), String(p.y), 'click', '--repeat', '2', '--delay', '80', '1']);
    },
    // Press, leave the drag threshold, and wait until the page shows the drag
    // (the dragged item is marked); move to the target in steps until the page
    // marks it as the drop target, and release there. Waiting on what the user
    // would see keeps the real pointer input in step with the engine on a busy machine.
    async dragTo(fromCss, toCss) {
      const from = await h.screenPoint(fromCss);
      const to = await h.screenPoint(toCss);
      const move = (x, y) => x11(display, 'xdotool', ['mousemove', String(Math.round(x)), String(Math.round(y))]);
      const marked = (css, cls) => s.execute(
        'const e = document.querySelector(arguments[0]); return !!e && e.classList.contains(arguments[1]);', [css, cls]);
      await move(from.x, from.y);
      await x11(display, 'xdotool', ['mousedown', '1']);
      for (let i = 1; i <= 4; i++) { await move(from.x + 3 * i, from.y); await sleep(30); }
      await waitFor('the drag to start', async () => {
        await move(from.x + 12 + Math.random() * 2, from.y);
        return marked(fromCss, 'is-dragging');
      }, { timeout: 10000, interval: 100 });
      const steps = 15;
      for (let i = 1; i <= steps; i++) {
        await move(from.x + 12 + ((to.x - from.x - 12) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
        await sleep(40);
      }
      let wiggle = 0;
      await waitFor('the drop target', async () => {
        wiggle = (wiggle + 1) % 3;
        await move(to.x + wiggle, to.y + 1);
        return marked(toCss, 'is-drop-target');
      }, { timeout: 10000, interval: 100 });
      await x11(display, 'xdotool', ['mouseup', '1']);
      await sleep(200);
    },
    // The terminal's visible rows as text, one string per row, as its renderer last
    // drew them, read through the terminal the page hands to automation: the WebGL
    // renderer leaves no text in the document.
    terminalRows: () => s.execute('return window.__qelTerminal.drawnRows();'),
    async terminalText() { return (await h.terminalRows()).join('\n'); },
    async waitForTerminal(what, predicate, timeout = 20000) {
      return waitFor(what, async () => {
        const text = await h.terminalText();
        return predicate(text) ? text : null;
      }, { timeout });
    },
    // The list as the user reads it: each section's heading with its items'
    // title and subtitle lines.
    listTree: () => s.execute(`return [...document.querySelectorAll('#serverList .system-group > section')]
      .map((section) => ({
        heading: section.querySelector('.folder-heading strong').textContent,
        servers: [...section.querySelectorAll('.server-item')].map((item) =>
          item.querySelector('strong').textContent + ' | ' + item.querySelector('small').textContent),
      }));`),
    // A CSS selector for the list item whose title line is the given text.
    async serverItem(title) {
      const id = await waitFor(`the list item "${title}"`, () => s.execute(`
        const item = [...document.querySelectorAll('#serverList .server-item')]
          .find((i) => i.querySelector('strong').textContent === arguments[0]);
        return item ? item.dataset.serverId : null;`, [title]));
      return `#serverList .server-item[data-server-id="${id}"]`;
    },
    // A CSS selector for a section heading (null: the ungrouped section).
    async groupHeading(name) {
      const index = await waitFor(`the group "${name}"`, () => s.execute(`
        const sections = [...document.querySelectorAll('#serverList .system-group > section')];
        const i = sections.findIndex((sec) =>
          sec.querySelector('.folder-heading strong').title === arguments[0]);
        return i < 0 ? null : i + 1;`, [name ?? '未分组']));
      return `#serverList .system-group > section:nth-child(${index}) > .folder-heading`;
    },
    // Whether a dialog is open right now.
    dialogOpen: () => s.command('GET', '/alert/text').then(() => true, () => false),
    formMessage: () => s.execute(`const m = document.getElementById('formMessage');
      return { text: m.textContent, type: m.dataset.type ?? null };`),
    // The terminal window's own message line: its text and type, whether it is
    // shown, and whether it lies on top at its centre (the user can read it).
    sessionMessage: () => s.execute(`const m = document.getElementById('terminalMessage');
      const b = m.getBoundingClientRect();
      const shown = !m.hidden && b.width > 0 && b.height > 0;
      return { text: m.textContent, type: m.dataset.type ?? null, shown,
        onTop: shown && document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2) === m };`),
    async waitForMessage(expected, timeout = 20000) {
      return waitFor(`the message "${expected}"`, async () => {
        const m = await h.formMessage();
        return m.text === expected ? m : null;
      }, { timeout });
    },
  };
  return h;
}

// ------------------------------------------------------------------ the eyes

// A PNG of the program's window as the X server shows it (in-view dialogs
// included), written to QEL_SCREENSHOT_DIR (or the build's artifacts).
export async function screenshot(display, name) {
  const dir = process.env.QEL_SCREENSHOT_DIR || join(tmpdir(), 'qel-e2e-screenshots');
  await mkdir(dir, { recursive: true });
  const file = join(dir, `${name}.png`);
  const id = (await x11(display, 'xdotool', ['search', '--onlyvisible', '--name', '^QEL$'])).trim().split('\n')[0];
  const geometry = await x11(display, 'xdotool', ['getwindowgeometry', '--shell', id]);
  const g = Object.fromEntries(geometry.trim().split('\n').map((l) => l.split('=')));
  // From the root window: the web view draws into a child window of another
  // depth, whose pixels a capture of the top-level window leaves undefined.
  await x11(display, 'import', ['-window', 'root', '-crop', `${g.WIDTH}x${g.HEIGHT}+${g.X}+${g.Y}`, '+repage', file]);
  // A window whose web view paints nothing is one flat colour: the page may run
  // and pass every check made through WebDriver while the user sees nothing.
  const colours = Number(await x11(display, 'convert', [file, '-format', '%k', 'info:']));
  assert.ok(colours > 50, `the window shows nothing (${colours} colours in ${file})`);
  return file;
}

// -------------------------------------------------------------- the keyring

// The keyring target of a server's saved password: its id, "." and the application id.
export const savedPasswordTarget = (serverId) => `${serverId}.com.vandremoor.ssh-assistant`;

// Secret Service items of a kind ("generic": saved passwords; "domain-password":
// Remote Desktop credentials), as the targets they are stored under.
export async function keyringTargets(bus, kind) {
  const { stderr } = await run('secret-tool', ['search', '--all', 'kind', kind], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address, DISPLAY: '' },
  }).catch((e) => e);
  return [...(stderr ?? '').matchAll(/^attribute\.target = (.*)$/gm)].map((m) => m[1]).sort();
}

// ------------------------------------------------- the Remote Desktop peer

// FreeRDP's shadow server on 127.0.0.1 with a certificate of its own
// (tests/support/rdp-shadow-server.sh, under an Xvfb of its own): the program reads
// that certificate before it starts the client. Answers { host, port, user,
// password, fingerprint, stop() }; the fingerprint as OpenSSL shows it.
export async function startRdpPeer() {
  const script = process.env.QEL_RDP_SHADOW_SERVER;
  assert.ok(script, 'QEL_RDP_SHADOW_SERVER names the server script (set by CTest)');
  const dir = await mkdtemp(join(tmpdir(), 'qel-e2e-rdp-server-'));
  const port = await new Promise((resolve) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const { port: free } = probe.address();
      probe.close(() => resolve(free));
    });
  });
  const peer = { host: '127.0.0.1', port, user: 'qel-e2e', password: 'Rdp 密码-äß!' };
  const child = spawn(script, [String(port), peer.user, dir], { stdio: ['pipe', 'pipe', 'inherit'] });
  child.stdin.end(`${peer.password}\n`);
  const [ready] = await once(createInterface({ input: child.stdout }), 'line');
  assert.match(ready, /^ready /, 'the RDP test server did not start');
  const { stdout } = await run('openssl', ['x509', '-noout', '-fingerprint', '-sha256', '-in',
    join(dir, 'config/freerdp/shadow/shadow.crt')]);
  peer.fingerprint = `SHA256:${stdout.trim().split('=')[1]}`;
  peer.authorize = async (publicKeyLine) => {
    child.stdin.write(`authorize ${publicKeyLine.trim()}\n`);
    const next = JSON.parse(await nextLine());
    if (!next.authorized) throw new Error(`qel-e2e-peers: ${next.error}`);
  };
  peer.stop = async () => {
    child.kill('SIGTERM');
    await once(child, 'exit').catch(() => {});
    await rm(dir, { recursive: true, force: true });
  };
  return peer;
}

// ------------------------------------------------- the Remote Desktop stand-in

// A directory on PATH with tests/support/fake-xfreerdp.sh as "xfreerdp", and the
// directory where it reports what it saw. The program inherits PATH from the
// driver, which inherits it from this process.
export async function installRdpStandIn() {
  const root = await mkdtemp(join(tmpdir(), 'qel-e2e-rdp-'));
  const bin = join(root, 'bin');
  const report = join(root, 'report');
  await mkdir(bin);
  await mkdir(report);
  await symlink(process.env.QEL_FAKE_XFREERDP, join(bin, 'xfreerdp'));
  const oldPath = process.env.PATH;
  process.env.PATH = `${bin}:${oldPath}`;
  process.env.QEL_FAKE_RDP_DIR = report;
  return {
    report,
    // Lets a running stand-in end (it waits for this file).
    release: () => writeFile(join(report, 'release'), ''),
    remove: async () => {
      process.env.PATH = oldPath;
      delete process.env.QEL_FAKE_RDP_DIR;
      await rm(root, { recursive: true, force: true });
    },
  };
}
