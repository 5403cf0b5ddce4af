// The terminal's renderer in Chromium: the stored choice picks DOM or WebGL; WebGL
// that is missing (a browser started without 3D APIs), whose code does not load, or
// whose context is lost (WEBGL_lose_context) leaves the DOM renderer drawing, with
// everything the terminal held still there and the keyboard still going to the session.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeBrowser, frames, until, untilEqual, base64, defaultSessionId as SESSION } from './support/harness.mjs';

after(closeBrowser);

const KEY = 'qel-ssh-assistant.terminal-renderer';
// The page's own default (ui/src/terminal/renderer.js).
const DEFAULT = 'dom';

// The renderer drawing, once the page's choice has settled (WebGL loads on demand).
async function renderer(page) {
  await page.waitForSelector('#terminal[data-renderer]', { state: 'attached' });
  return page.$eval('#terminal', (host) => host.dataset.renderer);
}
// What the DOM renderer has drawn: the text of its rows in the document. Read here on
// purpose: after a fallback, the rows must be drawn, not only held in the buffer.
const drawnRows = (page) =>
  page.$$eval('#terminal .xterm-rows > div', (rows) => rows.map((row) => row.textContent.replace(/\u00a0/g, ' ')));
// The WebGL renderer's canvas (it adds a 2D one for links beside it).
const GL_CANVAS = '#terminal canvas:not(.xterm-link-layer)';
const canvases = (page) => page.$$eval(GL_CANVAS, (list) => list.length);
const output = (app, text) => app.emit('ssh-output', { session_id: SESSION, data: base64(text) });

async function connect(app) {
  const { page } = app;
  await page.fill('#host', '10.0.0.5');
  await page.fill('#password', 'secret');
  await page.click('#connectButton');
  await page.waitForSelector('#terminalModal:not([hidden])');
  await untilEqual(() => app.calls('start_ssh_session').length, 1);
  await frames(page, 3);
}

// Typed into the terminal, a key still reaches the session.
async function typingIsSent(app, key) {
  await app.page.click('#terminal');
  await app.page.keyboard.type(key);
  await until(() => app.calls('send_ssh_input').some((c) => c.args.data === key && c.args.sessionId === SESSION), {
    what: `the key ${key} sent to the session`,
  });
}

test('the stored choice picks the renderer; anything else leaves the default', async () => {
  for (const [stored, expected, canvasCount] of [
    [undefined, DEFAULT, DEFAULT === 'webgl' ? 1 : 0],
    ['dom', 'dom', 0],
    ['webgl', 'webgl', 1],
    ['WebGL', DEFAULT, DEFAULT === 'webgl' ? 1 : 0],
    ['canvas', DEFAULT, DEFAULT === 'webgl' ? 1 : 0],
  ]) {
    const app = await openPage(stored === undefined ? {} : { storage: { [KEY]: stored } });
    assert.equal(await renderer(app.page), expected, `stored ${stored}`);
    // The WebGL renderer draws into one canvas of its own; the DOM renderer into none.
    assert.equal(await canvases(app.page), canvasCount, `stored ${stored}`);
    assert.deepEqual(app.errors(), []);
    await app.close();
  }
});

test('WebGL missing or its code not loading: the DOM renderer draws, output and keys go on', async () => {
  for (const [why, options, webgl2] of [
    ['no 3D APIs', { browserArgs: ['--disable-3d-apis'] }, false],
    ['the add-on not loading', { failPaths: ['/assets/addon-webgl-*.js'] }, true],
  ]) {
    const app = await openPage({ storage: { [KEY]: 'webgl' }, ...options });
    const { page } = app;
    assert.equal(await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2')), webgl2, why);
    assert.equal(await renderer(page), 'dom', why);
    assert.equal(await canvases(page), 0, why);
    await connect(app);
    await output(app, 'no-webgl-here\r\n分割 ok\r\n');
    await until(async () => (await drawnRows(page)).some((row) => row.includes('分割 ok')), { what: why });
    await typingIsSent(app, 'k');
    // A chunk that does not load is a failed request on the console, nothing else.
    assert.deepEqual(app.errors().filter((e) => !/Failed to load resource/.test(e)), [], why);
    await app.close();
  }
});

test('a lost WebGL context: the DOM renderer takes over with the content intact', async () => {
  const app = await openPage({ storage: { [KEY]: 'webgl' } });
  const { page } = app;
  await connect(app);
  assert.equal(await renderer(page), 'webgl');
  const lines = Array.from({ length: 12 }, (_, i) => `before-loss-${i}\r\n`).join('');
  await output(app, `${lines}\x1b[33myellow-line\x1b[0m\r\n`);
  await until(async () => (await page.evaluate(() => window.__qelTerminal.rows())).some((r) => r.includes('yellow-line')));
  // Nothing of it is in the document while WebGL draws.
  assert.ok(!(await drawnRows(page)).some((row) => row.includes('before-loss')));

  await page.$eval(GL_CANVAS, (canvas) => canvas.getContext('webgl2').getExtension('WEBGL_lose_context').loseContext());
  // Output that arrives while the context is gone is kept too.
  await output(app, 'during-loss\r\n');
  // The add-on waits a few seconds for the context to come back before it gives up.
  await untilEqual(() => renderer(page), 'dom', { timeout: 10000, what: 'the DOM renderer to take over' });
  await until(
    async () => {
      const rows = await drawnRows(page);
      return ['before-loss-0', 'before-loss-11', 'yellow-line', 'during-loss'].every((t) => rows.some((r) => r.includes(t)));
    },
    { what: 'the earlier output drawn by the DOM renderer' },
  );
  assert.equal(await canvases(page), 0, 'the WebGL canvas is gone');
  // Colours come from the buffer too.
  const yellow = await page.$$eval('#terminal .xterm-rows span', (spans) =>
    spans.filter((s) => s.textContent.includes('yellow-line')).map((s) => s.className),
  );
  assert.ok(yellow.length > 0 && yellow.every((c) => /\bxterm-fg-3\b/.test(c)), `classes: ${yellow}`);

  await output(app, 'after-loss\r\n');
  await until(async () => (await drawnRows(page)).some((row) => row.includes('after-loss')));
  await typingIsSent(app, 'q');
  // The add-on logs the loss on the console (not as an error); nothing failed.
  assert.deepEqual(app.errors(), []);
  await app.close();
});
