// The main window: title, size, position, minimum size, icon, and the look of its fields.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { childPids, cleanUp, launchApp, makeProfile, sleep, startDisplay, waitFor } from './support/webdriver.mjs';
import { windowId, windowOfProcess, x11 } from './support/x11.mjs';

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
  const before = await app.session.execute('return [innerWidth, devicePixelRatio]');
  const rect = await app.session.windowRect();
  await x11(display, 'xdotool', ['mousemove', String(rect.x + 600), String(rect.y + 400),
    'key', 'ctrl+plus', 'key', 'ctrl+equal', 'keydown', 'ctrl', 'click', '4', 'click', '4', 'keyup', 'ctrl']);
  await sleep(500);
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
  // Its own program: WebDriver loses its browsing context with the crashed
  // process, so the window itself is looked at, and the program is ended by pid.
  const own = await makeProfile();
  const crashing = await launchApp({ display, profile: own });
  try {
    const id = await windowOfProcess(display, crashing.pid);
    const colours = async () => {
      const out = await x11(display, 'sh', ['-c', `import -window ${id} png:- | convert png:- -format %k info:`]);
      return Number(out.trim());
    };
    await x11(display, 'xdotool', ['windowraise', id]);
    await waitFor('the page to be drawn', async () => (await colours()) > 50, { timeout: 15000, interval: 250 });
    const web = [];
    for (const pid of await childPids(crashing.pid)) {
      const command = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
      if (command.includes('WebKitWebProcess')) web.push(pid);
    }
    assert.equal(web.length, 1);
    process.kill(web[0], 'SIGKILL');
    await waitFor('a blank window', async () => (await colours()) < 10, { timeout: 10000, interval: 20 })
      .catch(() => {}); // the reload may be quicker than the first look
    await waitFor('the page to be drawn again', async () => (await colours()) > 50, { timeout: 30000, interval: 250 });
  } finally {
    await crashing.kill();
    await own.remove();
  }
});
