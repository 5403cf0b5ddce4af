// The page's local storage lives in a persistent profile under the user's data
// directory and survives a restart, also when the window is closed right after a
// write (the web engine writes storage asynchronously; the program waits for it).
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { cleanUp, launchApp, makeProfile, startDisplay } from './support/webdriver.mjs';

let display, profile;
before(async () => {
  display = await startDisplay();
  profile = await makeProfile();
});
after(() => cleanUp(() => profile?.remove(), () => display?.stop()));

test('a value written just before closing is read by the next start', async () => {
  // Several rounds: a lost write shows up only some of the time.
  for (let round = 0; round < 4; round++) {
    const first = await launchApp({ display, profile });
    const value = `round ${round} ${Date.now()} 服务器`;
    const write = `localStorage.setItem('qel-window-test.v1', arguments[0]);
       localStorage.setItem('qel-window-test.big.v1', arguments[0].repeat(5000))`;
    // Closed by the user (window close), or by the page itself in the same turn as the write.
    if (round % 2 === 0) {
      await first.session.execute(write, [value]);
      await first.quit();
    } else {
      await first.closeFromPage(write, [value]);
    }
    const second = await launchApp({ display, profile });
    const read = await second.session.execute(
      `return [localStorage.getItem('qel-window-test.v1'), localStorage.getItem('qel-window-test.big.v1')]`);
    await second.quit();
    assert.deepEqual(read, [value, value.repeat(5000)], `round ${round}`);
    console.log(`# round ${round}: window closed to process ended in ${first.exitMs.toFixed(0)} ms`);
  }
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
