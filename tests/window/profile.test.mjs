// The page's local storage lives in a persistent profile under the user's data
// directory and survives a restart, also when the window is closed right after a
// write (the web engine writes storage asynchronously; the program waits for it).
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { cleanUp, launchApp, makeProfile, sleep, startDisplay } from './support/webdriver.mjs';

let display, profile;
before(async () => {
  display = await startDisplay();
  profile = await makeProfile();
});
after(() => cleanUp(() => profile?.remove(), () => display?.stop()));

// The three ways a window closes: the close button (the window manager's
// request), the page's own window.close() in the same turn as the write, and
// the driver's close.
const closes = {
  'close button': async (app, write, value) => {
    await app.session.execute(write, [value]);
    await app.closeWithButton();
  },
  'window.close() from the page': (app, write, value) => app.closeFromPage(write, [value]),
  'driver close': async (app, write, value) => {
    await app.session.execute(write, [value]);
    await app.quit();
  },
};

test('a value written just before closing is read by the next start', async () => {
  // Two rounds for each way: a lost write shows up only some of the time. The
  // large value takes the page process a while to hand on, which is what a
  // close right after a write used to cut off.
  const ways = Object.entries(closes);
  for (let round = 0; round < 2 * ways.length; round++) {
    const [way, close] = ways[round % ways.length];
    const first = await launchApp({ display, profile });
    const value = `round ${round} ${Date.now()} 服务器`;
    const write = `localStorage.setItem('qel-window-test.v1', arguments[0]);
       localStorage.setItem('qel-window-test.big.v1', arguments[0].repeat(40000));
       localStorage.setItem('qel-window-test.after.v1', arguments[0])`;
    await close(first, write, value);
    const second = await launchApp({ display, profile });
    const read = await second.session.execute(
      `return [localStorage.getItem('qel-window-test.v1'), localStorage.getItem('qel-window-test.big.v1'),
               localStorage.getItem('qel-window-test.after.v1')]`);
    await second.quit();
    console.log(`round ${round} (${way}): window closed to process ended in ${first.exitMs.toFixed(0)} ms`);
    // Compared as sizes first: a diff of the megabyte value would bury the point.
    const sizes = read.map((v) => (v === null ? 'missing' : v.length));
    const expected = [value.length, value.length * 40000, value.length];
    assert.deepEqual(sizes, expected, `round ${round}, ${way}: sizes read ${sizes}, written ${expected}`);
    assert.ok(read[0] === value && read[1] === value.repeat(40000) && read[2] === value, `round ${round}, ${way}`);
  }
});

test('a page stuck in a script does not keep the close button from ending the program', async () => {
  const app = await launchApp({ display, profile });
  try {
    // Started a little later, so that the driver has its answer first.
    await app.session.execute('setTimeout(() => { for (;;) {} }, 300)');
    await sleep(1000);
  } catch (error) {
    await app.kill();
    throw error;
  }
  // The page never answers; the window goes after its bound, the engine after its own.
  await app.closeWithButton({ timeout: 20000 });
});

test('the profile is kept under the application id in the data and cache directories', () => {
  const id = 'com.vandremoor.ssh-assistant';
  assert.ok(existsSync(join(profile.env.XDG_DATA_HOME, id, 'localstorage')));
  assert.ok(existsSync(join(profile.env.XDG_CACHE_HOME, id)) || existsSync(join(profile.env.XDG_DATA_HOME, id)));
});

test('another profile does not see the values', async () => {
  const other = await makeProfile();
  const app = await launchApp({ display, profile: other });
  try {
    assert.equal(await app.session.execute(`return localStorage.getItem('qel-window-test.v1')`), null);
  } finally {
    await app.quit();
    await other.remove();
  }
});
