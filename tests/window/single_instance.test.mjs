// QEL runs once per user: a second start raises the running window and ends with
// status 0, so two pages never write the saved servers over each other. Test
// instances driven by WebDriver (--automation) are apart and may run beside it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import {
  cleanUp, makeProfile, processRunning, qelBinary, startDisplay, startSessionBus, waitFor, within,
} from './support/webdriver.mjs';
import { windowOfProcess, x11 } from './support/x11.mjs';

let display, profile, bus;
const started = [];
before(async () => {
  display = await startDisplay();
  profile = await makeProfile();
  bus = await startSessionBus(profile);
});
after(() => cleanUp(
  ...started.map((child) => async () => {
    if (await processRunning(child.pid)) child.kill('SIGKILL');
  }),
  () => bus?.stop(), () => profile?.remove(), () => display?.stop()));

function start(args = []) {
  const env = {
    ...process.env, ...profile.env, DISPLAY: display.display,
    DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '1',
  };
  const child = spawn(qelBinary(), args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderrText = '';
  child.stderr.on('data', (d) => { child.stderrText += d; });
  child.exited = new Promise((r) => child.on('exit', (status, signal) => r({ status, signal })));
  started.push(child);
  return child;
}

const focusedWindow = async () => (await x11(display, 'xdotool', ['getwindowfocus'])).trim();

test('a second start raises the first window and exits 0', async () => {
  const first = start();
  const window = await waitFor('the first window', () => windowOfProcess(display, first.pid).catch(() => ''),
    { timeout: 30000 }).catch(async (error) => {
    const state = await processRunning(first.pid) ? 'still running' : 'ended';
    throw new Error(`${error.message} (the first instance ${state}; it said: ${first.stderrText})`);
  });

  // Another window takes the focus, as if the user had gone elsewhere.
  const other = spawn('xmessage', ['-geometry', '+0+0', 'elsewhere'], {
    env: { ...process.env, DISPLAY: display.display }, stdio: 'ignore',
  });
  started.push(other);
  // xmessage sets no _NET_WM_PID: found by its class.
  const otherWindow = await waitFor('the other window', () =>
    x11(display, 'xdotool', ['search', '--onlyvisible', '--class', 'Xmessage'])
      .then((out) => out.trim().split('\n')[0], () => ''));
  await x11(display, 'xdotool', ['windowfocus', '--sync', otherWindow]);
  assert.equal(await focusedWindow(), otherWindow);

  const second = start();
  const outcome = await within(second.exited, 15000, 'still running');
  assert.deepEqual(outcome, { status: 0, signal: null }, second.stderrText);

  assert.ok(await processRunning(first.pid), 'the first instance must keep running');
  await waitFor('the first window to be raised', async () => (await focusedWindow()) === window);
  const qelWindows = (await x11(display, 'xdotool', ['search', '--onlyvisible', '--name', '^QEL$']))
    .trim().split('\n').filter(Boolean);
  assert.equal(qelWindows.length, 1, 'exactly one QEL window');
});

test('an automation instance runs beside the user instance', async () => {
  const [user] = started;
  assert.ok(await processRunning(user.pid), 'the user instance runs');
  const automated = start(['--automation']);
  // Without a driver it just runs: it did not hand over when it shows a window
  // of its own (a start that hands over ends before it makes one).
  const ended = automated.exited.then((outcome) => {
    throw new Error(`the automation instance ended: ${JSON.stringify(outcome)} ${automated.stderrText}`);
  });
  const own = await Promise.race([
    waitFor('the automation instance\'s window', () => windowOfProcess(display, automated.pid).catch(() => ''),
      { timeout: 30000 }),
    ended,
  ]);
  ended.catch(() => {});
  const qelWindows = (await x11(display, 'xdotool', ['search', '--onlyvisible', '--name', '^QEL$']))
    .trim().split('\n').filter(Boolean);
  assert.ok(qelWindows.includes(own), 'its window is shown');
  assert.equal(qelWindows.length, 2, 'its window beside the user instance\'s');
  automated.kill('SIGKILL');
});
