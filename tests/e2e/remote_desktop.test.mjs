// Remote Desktop from a saved Windows server: the client (a stand-in for xfreerdp
// that reports what it got) receives the address and user on its command line and
// the password only through its standard input; nothing of the launch is ever
// written to the keyring. The saved password stays.
import assert from 'node:assert/strict';
import { readFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { journey, keyringTargets, waitFor } from './support/journey.mjs';

const j = journey({ rdpStandIn: true });
const { ui } = j;

const exists = (file) => stat(file).then(() => true, () => false);
const report = (name) => readFile(join(j.standIn.report, name), 'utf8');
const processAlive = (pid) => readFile(`/proc/${pid}/stat`, 'utf8').then(
  (s) => !['Z', 'X'].includes(s.slice(s.lastIndexOf(')') + 2)[0]), () => false);

test('a saved Windows server opens in the Remote Desktop client', async (t) => {
  const password = 'Rdp 密码-äß!';
  const address = '127.0.0.1:3390';

  await t.test('a Windows server saved with its password', async () => {
    await ui.click('#rdpModeButton');
    assert.equal(await ui.value('#username'), 'Administrator');
    assert.equal(await ui.value('#port'), '3389');
    await ui.fill('#serverName', '办公室电脑');
    await ui.fill('#host', '127.0.0.1');
    await ui.fill('#port', '3390');
    await ui.fill('#password', password);
    await ui.click('#rememberPassword');
    await ui.click('#saveButton');
    await ui.waitForMessage('服务器和密码已安全保存。');
    assert.equal(await ui.text('#windowsServerCount'), '1');
    assert.equal((await keyringTargets(j.bus, 'generic')).length, 1);
    await ui.click('#newServerButton');
    // The new-server reset shows the Linux list; the saved server is on the Windows tab.
    await ui.click('#windowsServerTab');
  });

  await t.test('a double-click starts the client with the password on its pipe', async () => {
    await ui.doubleClick(await ui.serverItem('办公室电脑'));
    await waitFor('the client to start', () => exists(join(j.standIn.report, 'started')), { timeout: 20000 });
    const args = (await report('args')).trim().split('\n');
    assert.ok(args.includes(`/v:${address}`), `arguments: ${args}`);
    assert.ok(args.includes('/u:Administrator'), `arguments: ${args}`);
    assert.ok(args.includes('/from-stdin'), `arguments: ${args}`);
    assert.ok(!args.some((a) => a.includes(password)), 'the password is on the command line');
    assert.equal(await report('stdin'), `${password}\n`);
    assert.equal((await report('credential')).trim(), 'missing');
    await ui.waitForMessage('Windows 远程桌面已打开。');
    assert.deepEqual(await keyringTargets(j.bus, 'domain-password'), []);
  });

  await t.test('nothing is left after the client exits; the saved password stays', async () => {
    await j.standIn.release();
    await waitFor('the client to end', async () => !(await exists(join(j.standIn.report, 'pid')))
      || !(await processAlive(Number(await report('pid')))), { timeout: 20000 });
    assert.deepEqual(await keyringTargets(j.bus, 'domain-password'), []);
    assert.equal((await keyringTargets(j.bus, 'generic')).length, 1);
  });
});
