// A small harness that drives the real window program under Xvfb through
// WebKitWebDriver: a virtual display, a private D-Bus session (optionally with an
// unlocked gnome-keyring), a throwaway profile per program start, and a minimal
// WebDriver client over fetch. Shared by the window tests and the end-to-end journeys.
//
//   const display = await startDisplay();            // one per test file
//   const profile = await makeProfile();             // HOME, XDG_* dirs in a temp dir
//   const app = await launchApp({ display, profile }); // starts `qel --automation`
//   await app.invoke('disconnect_ssh', { sessionId: 'x' });   // -> { ok } or { error }
//   await app.quit();                                 // closes the window, waits for exit
//   await profile.remove(); await display.stop();
import { spawn } from 'node:child_process';
import {
  chmod, copyFile, link, mkdir, mkdtemp, readFile, readdir, rename, rm, writeFile,
} from 'node:fs/promises';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { windowOfProcess, x11 } from './x11.mjs';

const here = dirname(fileURLToPath(import.meta.url));

// The program under test: QEL_BINARY (set by CTest), else the normal build's.
export function qelBinary() {
  return resolve(process.env.QEL_BINARY || join(here, '../../../build/backend/hosts/window/qel'));
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const GUARD = 'lib/qel/web-extension/qel-web-process-guard.so';

// A hard link where it can be made (the same file system), else a copy.
async function place(from, to) {
  await mkdir(dirname(to), { recursive: true });
  await link(from, to).catch(() => copyFile(from, to));
}

// The program laid out in a folder of its own as installed (bin/qel and, where
// qel looks for it, the web-process guard), with a guard to choose:
//   guard: 'built'  the guard of the build
//          null     none
//          'elf'    a shared object that is no guard (the C library)
//          text     a file of that text, no shared object at all
// Answers { binary, guard (its path), replaceGuard(guard), remove() }.
export async function programTree({ guard = 'built' } = {}) {
  const root = await mkdtemp(join(tmpdir(), 'qel-tree-'));
  const binary = join(root, 'bin/qel');
  const guardPath = join(root, GUARD);
  await place(qelBinary(), binary);
  const replaceGuard = async (what) => {
    // A new file under the name: a running web process keeps the one it mapped.
    const next = `${guardPath}.next`;
    await mkdir(dirname(guardPath), { recursive: true });
    if (what === 'built') {
      await place(join(dirname(qelBinary()), '..', GUARD), next);
    } else if (what === 'elf') {
      const maps = await readFile('/proc/self/maps', 'utf8');
      await copyFile(maps.match(/\/\S*\/libc\.so\.6$/m)[0], next);
    } else {
      await writeFile(next, what);
    }
    await rename(next, guardPath);
  };
  if (guard !== null) await replaceGuard(guard);
  return {
    binary, guard: guardPath, replaceGuard,
    remove: () => rm(root, { recursive: true, force: true }),
  };
}

// The promise's value, or `late` after `ms`; the timer never outlives the race
// (a pending one would hold the test process open).
export function within(promise, ms, late) {
  let timer;
  const deadline = new Promise((resolveLate) => { timer = setTimeout(() => resolveLate(late), ms); });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

export async function waitFor(what, check, { timeout = 15000, interval = 50 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

// A child process whose output is kept for diagnostics and which is ended by pid.
function startChild(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  child.output = '';
  child.stdout?.on('data', (d) => { child.output += d; });
  child.stderr?.on('data', (d) => { child.output += d; });
  child.exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  return child;
}

async function stopChild(child, grace = 3000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const ended = await within(child.exited, grace, null);
  if (!ended) {
    child.kill('SIGKILL');
    await child.exited;
  }
}

// Xvfb on a display number it picks itself (-displayfd), 24-bit 1920x1080. Without
// -noreset the server resets whenever its last client leaves (a polling xdotool,
// say) and drops a program that connects meanwhile: "cannot open display".
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let log = '';
  xvfb.stderr.on('data', (d) => { log += d; });
  const number = await new Promise((resolveNumber, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolveNumber(text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}: ${log}`)));
  });
  xvfb.exited = new Promise((r) => xvfb.on('exit', r));
  return {
    display: `:${number}`,
    stop: () => stopChild(xvfb),
  };
}

// HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR in one
// temp dir. Two program starts with the same profile share their web storage.
// Removal retries: the engine's helper processes of a killed program may still
// be writing into it for a moment.
export async function makeProfile() {
  const root = await mkdtemp(join(tmpdir(), 'qel-window-'));
  const dirs = {
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
  };
  for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true });
  await chmod(dirs.XDG_RUNTIME_DIR, 0o700);
  const remove = () => rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  return { root, env: dirs, remove };
}

// A private session bus, so that nothing talks to (or autolaunches) a bus outside
// the test. With keyring: true, a gnome-keyring whose "login" collection is
// created unlocked with a throwaway password serves the Secret Service on it.
export async function startSessionBus(profile, { keyring = false } = {}) {
  const bus = startChild('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    env: { ...process.env, ...profile.env },
  });
  const address = await waitFor('the D-Bus address', () => {
    const line = bus.output.split('\n')[0];
    return bus.output.includes('\n') && line.startsWith('unix:') ? line.trim() : null;
  });
  let daemon = null;
  if (keyring) {
    daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env: { ...process.env, ...profile.env, DBUS_SESSION_BUS_ADDRESS: address, DISPLAY: '' },
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    daemon.exited = new Promise((r) => daemon.on('exit', r));
    daemon.stdin.end('throwaway-test-keyring');
    await waitFor('the Secret Service', async () => {
      const probe = startChild('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
        '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } });
      await probe.exited;
      return probe.output.includes('boolean true');
    });
  }
  return {
    address,
    get output() { return bus.output; },
    stop: async () => {
      if (daemon) await stopChild(daemon);
      await stopChild(bus);
    },
  };
}

// Direct children of a process, from /proc.
export async function childPids(parent) {
  const pids = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === parent && fields[0] !== 'Z') pids.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

export function processRunning(pid) {
  return readFile(`/proc/${pid}/stat`, 'utf8').then(
    (stat) => !['Z', 'X'].includes(stat.slice(stat.lastIndexOf(')') + 2)[0]),
    () => false,
  );
}

// A minimal WebDriver client for one session.
export class WebDriverSession {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities, timeout = 60000) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } }, timeout);
    return new WebDriverSession(base, value.sessionId);
  }

  command(method, path, body, timeout) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeout);
  }

  // Runs a function body in the page; `arguments` are args.
  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  // Like execute; the body calls arguments[arguments.length - 1](result) when done.
  executeAsync(script, args = []) {
    return this.command('POST', '/execute/async', { script, args });
  }

  windowRect() { return this.command('GET', '/window/rect'); }
  setWindowRect(rect) { return this.command('POST', '/window/rect', rect); }
  windowHandles() { return this.command('GET', '/window/handles'); }
  closeWindow() { return this.command('DELETE', '/window'); }
  url() { return this.command('GET', '/url'); }
  async screenshot() { return Buffer.from(await this.command('GET', '/screenshot'), 'base64'); }
  delete() { return request(this.base, 'DELETE', `/session/${this.id}`, undefined, 10000); }
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`WebDriver ${status}: ${value?.error}: ${value?.message}`);
    this.code = value?.error;
  }
}

async function request(base, method, path, body, timeout = 30000) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeout),
  });
  const { value } = await response.json();
  if (!response.ok) throw new WebDriverError(response.status, value);
  return value;
}

// Starts the program under WebKitWebDriver with the profile's directories and,
// unless one is given, its own session bus. Answers a handle with the session,
// the program's pid and helpers.
// Whether something listens on a loopback port.
function listening(port) {
  return new Promise((resolveListening) => {
    const socket = connect(port, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); resolveListening(true); });
    socket.on('error', () => resolveListening(false));
  });
}

// Starts the program under WebKitWebDriver with the profile's directories and,
// unless one is given, its own session bus. Answers a handle with the session,
// the program's pid and helpers.
//
// With reconnectable: true the program is started here, with the engine's
// remote automation server on a loopback port, and the driver reaches it there
// (--target) instead of starting it: the driver drops its session when the web
// process crashes, and app.reconnect() opens a new one to the same program.
export async function launchApp({
  display, profile, bus = null, binary = qelBinary(), keyring = false, reconnectable = false,
}) {
  const ownBus = bus ? null : await startSessionBus(profile, { keyring });
  const busAddress = (bus ?? ownBus).address;
  const port = await freePort();
  const env = {
    ...process.env,
    ...profile.env,
    DISPLAY: display.display,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    NO_AT_BRIDGE: '1',
  };
  let program = null;
  const driverArgs = [`--port=${port}`, '--host=127.0.0.1'];
  if (reconnectable) {
    const automationPort = await freePort();
    program = startChild(binary, ['--automation'], {
      env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${automationPort}` },
    });
    driverArgs.push(`--target=127.0.0.1:${automationPort}`);
    await waitFor('the program\'s automation server', () => listening(automationPort), { timeout: 30000 });
  }
  const driver = startChild('WebKitWebDriver', driverArgs, { env });
  const output = () => driver.output + (program ? program.output : '');
  const base = `http://127.0.0.1:${port}`;
  const stopAll = async () => {
    await stopChild(driver);
    if (ownBus) await ownBus.stop();
  };
  const capabilities = { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } };
  try {
    await waitFor('WebKitWebDriver', () =>
      fetch(`${base}/status`).then((r) => r.ok, () => false));
    const startedAt = Date.now();
    const session = await WebDriverSession.create(base, capabilities);
    const [pid] = program
      ? [program.pid]
      : await waitFor('the program process', () => childPids(driver.pid).then((p) => p.length && p));
    const app = new App(session, pid, driver, stopAll, display, output);
    app.newSession = () => WebDriverSession.create(base, capabilities);
    await app.waitForPage();
    // From asking the driver for a session to the page's load event, by the wall
    // clock (the page reports when its load ended, so polling adds nothing).
    const loadedAt = await session.execute(
      `const [nav] = performance.getEntriesByType('navigation');
       return performance.timeOrigin + (nav ? nav.loadEventEnd : performance.now());`);
    app.startupMs = loadedAt - startedAt;
    return app;
  } catch (error) {
    if (program) program.kill('SIGKILL');
    for (const pid of await childPids(driver.pid)) process.kill(pid, 'SIGKILL');
    await stopAll();
    throw new Error(`${error.message}\n--- driver and program output ---\n${output()}`, { cause: error });
  }
}

class App {
  constructor(session, pid, driver, stopAll, display, output) {
    this.session = session;
    this.pid = pid;
    this.driver = driver;
    this.stopAll = stopAll;
    this.display = display;
    this.outputOf = output;
  }

  // Output of the driver and the program.
  get output() { return this.outputOf(); }

  // A new driver session to the same program (launched reconnectable), once
  // its page is there; the old session is given up.
  async reconnect() {
    await this.session.delete().catch(() => {});
    this.session = await this.newSession();
    await this.waitForPage();
  }

  waitForPage() {
    return waitFor('the page to load', () =>
      this.session.execute('return document.readyState === "complete" && typeof window.__qel === "object"')
        .catch(() => false), { timeout: 30000 });
  }

  // Calls a backend command through the page library. Answers { ok: value } or
  // { error: text, isError: whether the rejection was an Error }.
  invoke(cmd, args = {}) {
    return this.session.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__qel.invoke(cmd, args).then(
         (value) => done({ ok: value === undefined ? '(undefined)' : value }),
         (e) => done({ error: e && e.message, isError: e instanceof Error }));`,
      [cmd, args]);
  }

  // Asks for the close, waits for the process to end and notes how long that
  // took (exitMs). Everything started for it is ended in any case; a program
  // that does not exit is killed and reported as a failure.
  async #closeAndWait(close, timeout = 15000) {
    try {
      await close();
      const started = performance.now();
      await waitFor('the program to exit', async () => !(await processRunning(this.pid)), { timeout });
      this.exitMs = performance.now() - started;
    } finally {
      await this.kill();
    }
  }

  // Closes the window through the driver.
  quit({ timeout } = {}) {
    // The program may already be gone.
    return this.#closeAndWait(() => this.session.closeWindow().catch(() => {}), timeout);
  }

  // Closes the window as its close button does: the window manager's request
  // (QEL_CLOSE_REQUEST, the test display has no window manager).
  closeWithButton({ timeout } = {}) {
    return this.#closeAndWait(async () => {
      const window = await windowOfProcess(this.display, this.pid);
      await x11(this.display, process.env.QEL_CLOSE_REQUEST, [window]);
    }, timeout);
  }

  // Runs a script in the page and closes the window from the page in the same
  // turn of its event loop: the quickest possible quit after what the script did.
  closeFromPage(script = '', args = []) {
    return this.#closeAndWait(() =>
      this.session.execute(`${script}; setTimeout(() => window.close(), 0);`, args));
  }

  // Ends everything whatever state it is in (for test clean-up).
  async kill() {
    if (await processRunning(this.pid)) process.kill(this.pid, 'SIGKILL');
    await this.session.delete().catch(() => {});
    await this.stopAll();
  }
}

// Runs every clean-up step even when one fails, then reports the first failure.
export async function cleanUp(...steps) {
  let failure = null;
  for (const step of steps) {
    try {
      await step?.();
    } catch (error) {
      failure ??= error;
    }
  }
  if (failure) throw failure;
}
