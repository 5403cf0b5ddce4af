// Browser-test harness: builds the page, serves it from loopback with the program's
// content security policy, runs it in Debian's Chromium and puts a scripted fake of the
// shell's bridge (window.__qel) in place before the page's script runs.
//
//   import { openPage, closeBrowser, fail, deferred } from './support/harness.mjs';
//   after(closeBrowser);
//   const app = await openPage({ answers: { has_server_password: true } });
//   const onWindows = await openPage({ platform: 'Windows' });  // the shell's platform
//   await app.page.click('#saveButton');
//   app.calls();                       // [{ cmd, args }, ...] in call order
//   await until(() => app.calls('connect_ssh').length === 1);   // fails on timeout
//   await untilEqual(async () => (await message(page)).text, '…'); // fails with a diff
//   await untilEqual(() => app.delivered('has_server_password'), 2); // answers handled
//   await app.flushCalls();            // what the page sent so far is in calls()
//   await app.emit('ssh-status', { session_id, status: 'connected', message: 'SSH 连接成功' });
//   app.setAnswer('connect_ssh', (args) => fail('HOST_KEY_CONFIRM_REQUIRED:SHA256:…'));
//   app.answerDialogs(true, false, 'name');  // next dialogs: accept, dismiss, prompt text
//   app.dialogs();                     // [{ type, message, defaultValue }, ...]
//   await app.close();
//
// Answers: a value, or a function (args, call) returning a value or a promise. A thrown
// string or Error, a rejected promise, or fail(text) make the command fail with that
// error text. Unscripted commands answer with the defaults below.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { rmSync } from 'node:fs';
import { mkdtemp, readFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import assert from 'node:assert/strict';

export const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const artifactsDir = resolve(uiDir, '../artifacts');

// The same policy that the program sends with its page.
export const contentSecurityPolicy =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'none'; " +
  "base-uri 'none'; form-action 'none'; object-src 'none'";

export const defaultSessionId = '5b7c1e0a-3f2d-4c8b-9a6e-1d2f3a4b5c6d';

const defaultAnswers = {
  connect_ssh: defaultSessionId,
  has_server_password: false,
};

const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

class Failure {
  constructor(text) {
    this.text = text;
  }
}

// An answer that makes the command fail with this error text.
export function fail(text) {
  return new Failure(text);
}

// A promise with its resolve and reject at hand, for answers the test releases later.
export function deferred() {
  let resolvePromise;
  let rejectPromise;
  const promise = new Promise((res, rej) => {
    resolvePromise = res;
    rejectPromise = rej;
  });
  return { promise, resolve: resolvePromise, reject: rejectPromise };
}

// --- the page bundle: built once per test process into a temp dir -------------------
let pageDirPromise = null;

function buildPage() {
  if (process.env.QEL_PAGE_DIR) return Promise.resolve(process.env.QEL_PAGE_DIR);
  pageDirPromise ??= (async () => {
    const out = await mkdtemp(join(tmpdir(), 'qel-page-'));
    process.on('exit', () => rmSync(out, { recursive: true, force: true }));
    await new Promise((res, rej) => {
      const child = spawn(process.execPath, [join(uiDir, 'build.mjs')], {
        env: { ...process.env, QEL_PAGE_OUT: out },
        stdio: ['ignore', 'inherit', 'inherit'],
      });
      child.on('error', rej);
      child.on('exit', (code) => (code === 0 ? res() : rej(new Error(`page build failed: ${code}`))));
    });
    return out;
  })();
  return pageDirPromise;
}

// --- loopback HTTP server with the program's CSP ---------------------------------
const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
};

let serverPromise = null;

function startServer(root) {
  serverPromise ??= new Promise((res, rej) => {
    const server = createServer(async (request, response) => {
      const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
      if (path === '/favicon.ico') {
        response.writeHead(204).end();
        return;
      }
      const file = normalize(join(root, path === '/' ? 'index.html' : path));
      if (!file.startsWith(root + sep)) {
        response.writeHead(403).end();
        return;
      }
      try {
        const body = await readFile(file);
        response.writeHead(200, {
          'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream',
          'Content-Security-Policy': contentSecurityPolicy,
          'Cache-Control': 'no-store',
        });
        response.end(body);
      } catch {
        response.writeHead(404, { 'Content-Security-Policy': contentSecurityPolicy }).end();
      }
    });
    server.on('error', rej);
    server.listen(0, '127.0.0.1', () => {
      server.unref();
      res(`http://127.0.0.1:${server.address().port}`);
    });
  });
  return serverPromise;
}

// --- Chromium ---------------------------------------------------------------------
// One browser per set of extra arguments, started on first use.
const browsers = new Map();

export function launchBrowser(extraArgs = []) {
  const key = extraArgs.join(' ');
  // Playwright gives every launch a fresh, empty profile directory of its own.
  if (!browsers.has(key)) {
    browsers.set(
      key,
      chromium.launch({
        executablePath: process.env.QEL_CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        args: [...chromiumArgs, ...extraArgs],
      }),
    );
  }
  return browsers.get(key);
}

export async function closeBrowser() {
  const all = [...browsers.values()];
  browsers.clear();
  for (const browser of all) await (await browser).close();
}

// Runs in the page before its script: the fake bridge. Invokes and subscriptions go to
// the test through the exposed binding __qelBridge; events come back through emit.
// The platform is the shell's (a fake without one stands for a bridge that names none).
function installFakeBridge(platform) {
  const handlers = new Map();
  const delivered = {};
  const ask = (message) => window.__qelBridge(message);
  window.__qel = {
    async invoke(cmd, args = {}) {
      const answer = await ask({ kind: 'invoke', cmd, args });
      // Counted in a task of its own, after the caller's continuation (its
      // microtasks) has run: a test that sees the count knows the page has handled
      // the answer, whatever it made of it.
      setTimeout(() => {
        delivered[cmd] = (delivered[cmd] ?? 0) + 1;
      }, 0);
      if ('error' in answer) throw new Error(answer.error);
      return answer.ok;
    },
    async listen(event, handler) {
      const answer = await ask({ kind: 'listen', event });
      if ('error' in answer) throw new Error(answer.error);
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return () => handlers.get(event).delete(handler);
    },
    ...(platform === undefined ? {} : { platform }),
  };
  window.__qelFake = {
    emit(event, payload) {
      const set = handlers.get(event);
      if (!set) return 0;
      for (const handler of [...set]) handler({ event, payload });
      return set.size;
    },
    listenerCount: (event) => handlers.get(event)?.size ?? 0,
    delivered: (cmd) => delivered[cmd] ?? 0,
  };
}

// Seeds local storage once per page, not again on reloads.
function seedStorage(entries) {
  if (sessionStorage.getItem('__qelSeeded')) return;
  sessionStorage.setItem('__qelSeeded', '1');
  for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
}

/**
 * Opens the page in a fresh browser context.
 * options:
 *   answers      { command: value | (args, call) => value }   scripted answers
 *   holdListens  ['ssh-output', ...]  subscriptions that wait until release(event)
 *   failListens  { event: 'error text' } subscriptions that fail
 *   storage      { key: text }         local storage before the page's script runs
 *   viewport     { width, height }     default 1120×760
 *   platform     'Linux' | 'Windows' | any   the shell's platform; none if left out
 *   userAgent    text                  overrides the browser's user-agent
 *   waitReady    false                 do not wait for the end of start-up
 *   browserArgs  ['--disable-3d-apis'] a browser started with these arguments too
 *   failPaths    ['/assets/chunk-*.js'] requests for these paths (globs) fail
 */
export async function openPage(options = {}) {
  const root = await buildPage();
  const base = await startServer(root);
  const browser = await launchBrowser(options.browserArgs);
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1120, height: 760 },
    userAgent: options.userAgent,
    deviceScaleFactor: 1,
  });

  const answers = new Map(Object.entries({ ...defaultAnswers, ...(options.answers ?? {}) }));
  const log = [];
  const gates = new Map();
  for (const event of options.holdListens ?? []) gates.set(event, deferred());
  const failListens = options.failListens ?? {};
  const dialogLog = [];
  const dialogQueue = [];
  const errors = [];

  await context.exposeFunction('__qelBridge', async (message) => {
    if (message.kind === 'listen') {
      log.push({ kind: 'listen', event: message.event });
      await gates.get(message.event)?.promise;
      if (message.event in failListens) return { error: failListens[message.event] };
      return { ok: null };
    }
    const call = { kind: 'invoke', cmd: message.cmd, args: message.args };
    log.push(call);
    const answer = answers.has(call.cmd) ? answers.get(call.cmd) : null;
    try {
      const value = typeof answer === 'function' ? await answer(call.args, call) : await answer;
      if (value instanceof Failure) return { error: value.text };
      return { ok: value === undefined ? null : value };
    } catch (error) {
      return { error: typeof error === 'string' ? error : String(error?.message ?? error) };
    }
  });
  await context.addInitScript(installFakeBridge, options.platform);
  // A mutation run (ui/mutation/) builds the page with every mutant in it and names
  // the one to switch on; in the page there is no process environment to read it from.
  const mutant = process.env.__STRYKER_ACTIVE_MUTANT__;
  if (mutant) {
    await context.addInitScript((id) => {
      globalThis.__stryker__ = { activeMutant: id };
    }, mutant);
  }
  if (options.storage) await context.addInitScript(seedStorage, options.storage);
  for (const path of options.failPaths ?? []) await context.route(`**${path}`, (route) => route.abort());

  const page = await context.newPage();
  page.on('pageerror', (error) => errors.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`console: ${message.text()}`);
  });
  page.on('dialog', async (dialog) => {
    dialogLog.push({ type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() });
    const response = dialogQueue.length ? dialogQueue.shift() : false;
    if (response === false) await dialog.dismiss();
    else await dialog.accept(typeof response === 'string' ? response : undefined);
  });

  await page.goto(`${base}/index.html`);
  if (options.waitReady !== false) await waitReady(page);

  return {
    page,
    context,
    base,
    // Invoked commands in call order: [{ cmd, args }].
    calls: (cmd) =>
      log
        .filter((entry) => entry.kind === 'invoke' && (cmd === undefined || entry.cmd === cmd))
        .map(({ cmd: c, args }) => ({ cmd: c, args })),
    // Subscriptions in request order: ['ssh-output', 'ssh-status'].
    listens: () => log.filter((entry) => entry.kind === 'listen').map((entry) => entry.event),
    // Everything in order: invokes and listens.
    log: () => log.slice(),
    clearCalls: () => {
      log.length = 0;
    },
    setAnswer: (cmd, answer) => answers.set(cmd, answer),
    release: (event) => gates.get(event)?.resolve(),
    // How many answers to cmd the page has received and handled (its continuation has
    // run): the positive signal that a late answer has arrived.
    delivered: (cmd) => page.evaluate((c) => window.__qelFake.delivered(c), cmd),
    // Resolves once every command the page had sent before now is in calls(): a
    // marker command goes through the same bridge, behind them.
    flushCalls: async () => {
      await page.evaluate(() => window.__qel.invoke('__flush'));
      log.splice(log.findLastIndex((entry) => entry.cmd === '__flush'), 1);
    },
    // Delivers an event to the page's subscribers; resolves to their number.
    emit: (event, payload) =>
      page.evaluate(([e, p]) => window.__qelFake.emit(e, p), [event, payload]),
    // Responses to the next dialogs: true accept, false dismiss, text accept a prompt with it.
    answerDialogs: (...responses) => dialogQueue.push(...responses),
    dialogs: () => dialogLog.slice(),
    // Page errors and console errors (CSP violations show up here).
    errors: () => errors.slice(),
    storage: () =>
      page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]))),
    close: () => context.close(),
  };
}

// Start-up has ended when the platform badge is set; the server list is drawn in the
// same task.
export async function waitReady(page) {
  await page.waitForFunction(() => document.getElementById('platformBadge')?.textContent !== '正在检测系统');
}

// Waits until the page has painted twice more, so animation-frame work has run.
export function frames(page, count = 2) {
  return page.evaluate(
    (n) =>
      new Promise((res) => {
        const step = (left) => (left === 0 ? res() : requestAnimationFrame(() => step(left - 1)));
        step(n);
      }),
    count,
  );
}

// Polls fn until it returns a truthy value and gives that value. When the time is up
// it fails, naming what it waited for (`what`, or else fn's own source): a wait that
// could end in silence would let every check after it run on whatever was there.
export async function until(fn, { timeout = 5000, interval = 20, what } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) {
      throw new Error(`timed out after ${timeout} ms waiting for ${what ?? String(fn)} (last value: ${show(value)})`);
    }
    await new Promise((res) => setTimeout(res, interval));
  }
}

// Polls fn until its value deep-equals expected; on timeout fails with the assertion's
// own diff of the last value against the expected one.
export async function untilEqual(fn, expected, { timeout = 5000, interval = 20, what } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (isDeepStrictEqual(value, expected)) return value;
    if (Date.now() > end) {
      assert.deepStrictEqual(value, expected, `timed out after ${timeout} ms waiting for ${what ?? String(fn)}`);
    }
    await new Promise((res) => setTimeout(res, interval));
  }
}

function show(value) {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

// Output bytes as the backend sends them.
export function base64(text) {
  return Buffer.from(text, 'utf8').toString('base64');
}
