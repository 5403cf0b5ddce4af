// The main window: title, size, position, minimum size, icon, and the look of its fields.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { childPids, cleanUp, launchApp, makeProfile, sleep, startDisplay, waitFor } from './support/webdriver.mjs';
import { windowId, x11 } from './support/x11.mjs';

let display, profile, app;
before(async () => {
  display = await startDisplay(); // 1920 x 1080
  profile = await makeProfile();
  app = await launchApp({ display, profile });
});
after(() => cleanUp(() => app?.quit(), () => profile?.remove(), () => display?.stop()));

const viewport = () => app.session.execute('return [innerWidth, innerHeight]');

test('opens centred with a 1120 x 760 page area and the title QEL', async () => {
  assert.deepEqual(await viewport(), [1120, 760]);
  const rect = await app.session.windowRect();
  assert.deepEqual([rect.width, rect.height], [1120, 760]);
  assert.deepEqual([rect.x, rect.y], [(1920 - 1120) / 2, (1080 - 760) / 2]);
  assert.equal(await x11(display, 'xdotool', ['getwindowname', await windowId(display)]), 'QEL\n');
});

test('can be made larger but not smaller than 720 x 620', async (t) => {
  const cases = [
    { ask: [1400, 900], expect: [1400, 900] },
    { ask: [500, 400], expect: [720, 620] },
    { ask: [719, 900], expect: [720, 900] },
    { ask: [1000, 300], expect: [1000, 620] },
    { ask: [1120, 760], expect: [1120, 760] },
  ];
  for (const { ask, expect } of cases) {
    await t.test(`${ask[0]} x ${ask[1]}`, async () => {
      await app.session.setWindowRect({ width: ask[0], height: ask[1] });
      await sleep(300);
      assert.deepEqual(await viewport(), expect);
    });
  }
});

test('zoom keys and Ctrl+wheel leave the page at its size', async () => {
  // The page counts what reaches it: keys and wheel turns that never arrived
  // would leave any size unchanged.
  await app.session.execute(`
    window.zoomInput = { keys: [], wheels: 0 };
    window.addEventListener('keydown', (e) => {
      if (e.ctrlKey && !['Control', 'Shift'].includes(e.key)) window.zoomInput.keys.push(e.key);
    }, true);
    window.addEventListener('wheel', (e) => { if (e.ctrlKey) window.zoomInput.wheels++; }, { capture: true, passive: true });`);
  const before = await app.session.execute('return [innerWidth, devicePixelRatio]');
  const rect = await app.session.windowRect();
  await x11(display, 'xdotool', ['mousemove', String(rect.x + 600), String(rect.y + 400),
    'key', 'ctrl+plus', 'key', 'ctrl+equal', 'keydown', 'ctrl', 'click', '4', 'click', '4', 'keyup', 'ctrl']);
  let input;
  await waitFor('the keys and wheel turns in the page', async () => {
    input = await app.session.execute('return window.zoomInput');
    return input.keys.length >= 2 && input.wheels >= 2;
  }).catch((error) => { throw new Error(`${error.message}: ${JSON.stringify(input)}`); });
  assert.deepEqual(input.keys, ['+', '=']);
  assert.deepEqual(await app.session.execute('return [innerWidth, devicePixelRatio]'), before);
});

// WebKitGTK draws a drop-down that the page leaves to the engine as a grey theme
// button, unlike every other field of the page. Read from what the X server shows:
// the colour just inside each field's left edge.
test('the drop-down fields look like the other fields', async () => {
  const dir = await mkdtemp(join(tmpdir(), 'qel-look-'));
  const file = join(dir, 'window.png');
  const show = async ({ batch, terminal }) => {
    await app.session.execute(`
      if (document.getElementById('batchToolbar').hidden === arguments[0]) document.getElementById('batchManageButton').click();
      document.getElementById('terminalModal').hidden = !arguments[1];`, [batch, terminal]);
    await sleep(500);
    const id = await windowId(display);
    const g = Object.fromEntries((await x11(display, 'xdotool', ['getwindowgeometry', '--shell', id]))
      .trim().split('\n').map((line) => line.split('=')));
    // From the root window: the web view draws into a child window of another depth.
    await x11(display, 'import', ['-window', 'root', '-crop', `${g.WIDTH}x${g.HEIGHT}+${g.X}+${g.Y}`, '+repage', file]);
  };
  const colour = async (css) => {
    const [x, y] = await app.session.execute(`const b = document.querySelector(arguments[0]).getBoundingClientRect();
      return [Math.round(b.x + 5), Math.round(b.y + b.height / 2)];`, [css]);
    return (await x11(display, 'convert', [file, '-format', `%[pixel:p{${x},${y}}]`, 'info:'])).trim();
  };
  try {
    await show({ batch: true, terminal: false });
    assert.equal(await colour('#host'), 'srgb(11,17,24)');
    assert.equal(await colour('#serverGroup'), await colour('#host'), 'the group select');
    assert.equal(await colour('#batchGroupSelect'), await colour('#host'), 'the batch target select');
    await show({ batch: false, terminal: true });
    assert.equal(await colour('#commandInput'), 'srgb(9,16,24)');
    assert.equal(await colour('#quickCommandSelect'), await colour('#commandInput'), 'the quick-command select');
  } finally {
    await show({ batch: false, terminal: false }).catch(() => {});
    await rm(dir, { recursive: true, force: true });
  }
});

test('carries a 32 x 32 window icon', async () => {
  const out = await x11(display, 'xprop', ['-id', await windowId(display), '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON']);
  const values = out.replace(/^[^=]*=/, '').split(',').map((v) => Number(v.trim()));
  assert.deepEqual(values.slice(0, 2), [32, 32]);
  assert.equal(values.length, 2 + 32 * 32);
  const alpha = (x, y) => values[2 + y * 32 + x] >>> 24;
  assert.equal(alpha(0, 0), 0); // rounded corner
  assert.equal(alpha(16, 4), 255);
});

test('the page comes back after its web process crashes', async () => {
  // Its own program, which a driver can reach again: the driver gives up its
  // session when the web process dies.
  const own = await makeProfile();
  const crashing = await launchApp({ display, profile: own, reconnectable: true });
  const webProcesses = async () => {
    const web = [];
    for (const pid of await childPids(crashing.pid)) {
      const command = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
      if (command.includes('WebKitWebProcess')) web.push(pid);
    }
    return web;
  };
  try {
    // Something the page keeps, to be found again by the page in its new process.
    const kept = `kept-${process.pid}-${Date.now()}`;
    await crashing.session.execute('localStorage.setItem("crashTest", arguments[0])', [kept]);
    const [first] = await webProcesses();
    assert.ok(first, 'no web process');
    process.kill(first, 'SIGKILL');
    const next = await waitFor('a new web process', async () =>
      (await webProcesses()).find((pid) => pid !== first), { timeout: 30000, interval: 100 });
    // A new session finds the page with its bridge, in the new process only.
    await crashing.reconnect();
    assert.deepEqual(await webProcesses(), [next]);
    assert.equal(await crashing.session.execute('return localStorage.getItem("crashTest")'), kept);
    assert.deepEqual(await crashing.invoke('start_ssh_session', { sessionId: 'nope' }),
      { error: '当前没有活动连接。', isError: true });
  } finally {
    await crashing.kill();
    await own.remove();
  }
});
