// The window only ever shows the program's own page, under its content security
// policy: no network access, no navigation elsewhere, no new windows, no inline
// script; and the shell leaves the page's own drag and drop and right click alone.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, beforeEach, test } from 'node:test';
import { cleanUp, launchApp, makeProfile, sleep, startDisplay, waitFor } from './support/webdriver.mjs';
import { drag, viewableWindows, x11 } from './support/x11.mjs';

let display, profile, app, server, port;
let connections = 0;
let requests = 0;

before(async () => {
  // A loopback server that counts every TCP connection: the page must reach none.
  server = createServer((req, res) => {
    requests++;
    res.end('reached');
  });
  server.on('connection', () => { connections++; });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;
  display = await startDisplay();
  profile = await makeProfile();
  app = await launchApp({ display, profile });
});
after(() => cleanUp(() => app?.quit(), () => profile?.remove(), () => display?.stop(), () => server?.close()));
beforeEach(() => {
  connections = 0;
  requests = 0;
});

const PAGE = 'qel://localhost/index.html';

test('the page cannot reach the network', async (t) => {
  const attempts = {
    fetch: `fetch(url).then(() => 'loaded', (e) => e.name)`,
    xhr: `new Promise((r) => { const x = new XMLHttpRequest(); x.open('GET', url);
            x.onload = () => r('loaded'); x.onerror = () => r('error'); x.send(); })`,
    websocket: `new Promise((r) => { try { const w = new WebSocket(url.replace('http', 'ws'));
            w.onopen = () => r('open'); w.onerror = () => r('error'); } catch (e) { r(e.name); } })`,
    beacon: `Promise.resolve(String(navigator.sendBeacon(url, 'x')))`,
    image: `new Promise((r) => { const i = new Image(); i.onload = () => r('loaded');
            i.onerror = () => r('error'); i.src = url; })`,
  };
  for (const [name, code] of Object.entries(attempts)) {
    await t.test(name, async () => {
      const result = await app.session.executeAsync(`
        const [url, done] = arguments;
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        (${code}).then((outcome) => setTimeout(() => done({ outcome, violations }), 300));`,
      [`http://127.0.0.1:${port}/${name}`]);
      assert.notEqual(result.outcome, 'loaded');
      assert.notEqual(result.outcome, 'open');
      assert.ok(result.violations.length > 0, `no CSP violation for ${name}`);
      await sleep(200);
      assert.equal(connections + requests, 0, `${name} reached the loopback server`);
    });
  }
});

test('inline script and eval are refused; inline style is allowed', async () => {
  const result = await app.session.execute(`
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true';
    document.body.append(s);
    let evalResult;
    try { evalResult = eval('1 + 1'); } catch (e) { evalResult = e.name; }
    const d = document.createElement('div');
    d.setAttribute('style', 'width: 37px');
    document.body.append(d);
    const width = getComputedStyle(d).width;
    d.remove(); s.remove();
    return { inlineRan: window.inlineRan === true, evalResult, width };`);
  assert.deepEqual(result, { inlineRan: false, evalResult: 'EvalError', width: '37px' });
});

test('navigation away from the page and new windows are refused', async (t) => {
  // WebKit opens a speculative TCP connection (no bytes sent) for a user-gesture
  // link into a new window before asking whether to open it; the request itself
  // never goes out.
  const preconnects = new Set(['link with a new window']);
  const moves = {
    'location to loopback': `location.href = 'http://127.0.0.1:${port}/away'`,
    'location to a file': `location.href = 'file:///etc/hostname'`,
    'link with a new window': `const a = document.createElement('a'); a.href = 'http://127.0.0.1:${port}/tab';
       a.target = '_blank'; document.body.append(a); a.click(); a.remove()`,
    'window.open': `window.open('${PAGE}'); window.open('http://127.0.0.1:${port}/popup')`,
    'form post': `const f = document.createElement('form'); f.method = 'post';
       f.action = 'http://127.0.0.1:${port}/form'; document.body.append(f); f.submit()`,
    // Addresses of the page's own origin that are not the page: each would keep
    // the native bridge while showing something else, with no way back.
    'location to a missing file of the page': `location.href = 'qel://localhost/missing'`,
    'location to a file of the page': `location.href = 'qel://localhost/assets/app.js'`,
    'location to the events address': `location.href = 'qel://localhost/__events'`,
    'location to the origin root': `location.href = 'qel://localhost/'`,
    'location to the page with a query': `location.href = '${PAGE}?again'`,
    'link to a missing page': `const a = document.createElement('a'); a.href = 'qel://localhost/nothing.html';
       document.body.append(a); a.click(); a.remove()`,
  };
  let step = 0;
  for (const [name, code] of Object.entries(moves)) {
    await t.test(name, async () => {
      // A mark on this document: it is still there only if the page was not replaced.
      await app.session.execute('window.stillThisDocument = true');
      await app.session.execute(code);
      // A move the page may make, after the refused one: the engine decides on
      // the page's moves in turn, so once this one has landed the refused one
      // was decided too.
      const mark = `#after-${++step}`;
      await app.session.execute('location.hash = arguments[0]', [mark]);
      await waitFor(`the page at ${mark}`, async () => (await app.session.url()) === PAGE + mark);
      await app.session.execute(`history.replaceState(null, '', '${PAGE}')`);
      assert.equal(await app.session.url(), PAGE);
      assert.equal((await app.session.windowHandles()).length, 1);
      assert.equal(await app.session.execute('return window.stillThisDocument'), true);
      assert.equal(await app.session.execute('return typeof window.__qel'), 'object');
      assert.equal(requests, 0);
      if (!preconnects.has(name)) assert.equal(connections, 0);
    });
  }
});

test('the page may move within itself and reload', async () => {
  await app.session.execute('window.stillThisDocument = true; location.hash = "#moved"');
  await waitFor('the page at #moved', async () => (await app.session.url()) === `${PAGE}#moved`);
  assert.equal(await app.session.execute('return window.stillThisDocument'), true);
  await app.session.execute(`history.replaceState(null, '', '${PAGE}'); location.reload()`);
  await waitFor('the reloaded page', () =>
    app.session.execute('return document.readyState === "complete" && !window.stillThisDocument')
      .catch(() => false));
  assert.equal(await app.session.url(), PAGE);
  assert.equal(await app.session.execute('return typeof window.__qel'), 'object');
});

test('a drag and drop inside the page reaches the page', async () => {
  // Two fixed boxes made for the test; real X pointer input drags one onto the other.
  await app.session.execute(`
    const box = (id, left, draggable) => {
      const b = document.createElement('div');
      b.id = id;
      Object.assign(b.style, { position: 'fixed', left: left + 'px', top: '200px', width: '120px',
        height: '120px', background: draggable ? '#c33' : '#3c3', zIndex: 99999 });
      b.draggable = draggable;
      document.body.append(b);
      return b;
    };
    const source = box('dragSourceForTest', 100, true);
    const target = box('dropTargetForTest', 500, false);
    window.dropSeen = null;
    source.addEventListener('dragstart', (e) => e.dataTransfer.setData('text/plain', 'moved'));
    target.addEventListener('dragover', (e) => e.preventDefault());
    target.addEventListener('drop', (e) => { e.preventDefault(); window.dropSeen = e.dataTransfer.getData('text/plain'); });`);
  const rect = await app.session.windowRect();
  await drag(display, { x: rect.x + 160, y: rect.y + 260 }, { x: rect.x + 560, y: rect.y + 260 });
  try {
    await waitFor('the drop in the page', async () => (await app.session.execute('return window.dropSeen')) !== null,
      { timeout: 5000 });
    assert.equal(await app.session.execute('return window.dropSeen'), 'moved');
  } finally {
    await app.session.execute(`
      document.getElementById('dragSourceForTest').remove();
      document.getElementById('dropTargetForTest').remove();`);
  }
});

test('a right click shows no engine menu, and the page still sees it', async () => {
  await app.session.execute(`
    window.contextMenuSeen = 0;
    document.addEventListener('contextmenu', () => { window.contextMenuSeen++; }, { once: true });`);
  const before = await viewableWindows(display);
  const rect = await app.session.windowRect();
  await x11(display, 'xdotool', ['mousemove', String(rect.x + 700), String(rect.y + 600), 'click', '3']);
  // The engine asks the window for its menu right after the page has had the
  // event, before it answers the next script: once the page has seen the click
  // and answered again, a menu would be up.
  await waitFor('the right click in the page', async () =>
    (await app.session.execute('return window.contextMenuSeen')) === 1, { timeout: 5000 });
  await app.session.execute('return 0');
  const afterClick = await viewableWindows(display);
  await x11(display, 'xdotool', ['key', 'Escape']);
  assert.deepEqual(afterClick, before, 'a popup window appeared');
});
