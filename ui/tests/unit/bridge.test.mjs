// What the page takes as the shell's platform from window.__qel: only the two
// names the shells give, exactly; anything else is taken as Linux, whose page asks
// about a Remote Desktop certificate only when the backend reports one.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { hostPlatform } from '../../src/bridge.js';

afterEach(() => {
  delete globalThis.__qel;
});

const shell = (fields) => Object.freeze({ invoke() {}, listen() {}, ...fields });

test('the platform as the shell names it', async (t) => {
  for (const [name, bridge, expected] of [
    ['Windows shell', shell({ platform: 'Windows' }), 'Windows'],
    ['Linux shell', shell({ platform: 'Linux' }), 'Linux'],
    ['no platform field', shell({}), 'Linux'],
    ['no shell at all', undefined, 'Linux'],
    ['another system', shell({ platform: 'macOS' }), 'Linux'],
    ['another spelling', shell({ platform: 'windows' }), 'Linux'],
    ['a longer name', shell({ platform: 'Windows NT' }), 'Linux'],
    ['not a string', shell({ platform: { toString: () => 'Windows' } }), 'Linux'],
  ]) {
    await t.test(name, () => {
      if (bridge !== undefined) globalThis.__qel = bridge;
      assert.equal(hostPlatform(), expected);
    });
  }
});
