// Remembered servers survive a restart: the user connects once with "remember"
// ticked; after quitting and starting the program again (same data directory,
// same keyring, read back from disk by a new keyring daemon) the server and its
// group are still listed, and a double-click connects with the saved password and
// the recorded fingerprint without asking anything.
import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { journey, keyringTargets, rootSkip, savedPasswordTarget, screenshot, sleep, waitFor } from './support/journey.mjs';

const APP_ID = 'com.vandremoor.ssh-assistant';
// Each start has a new bus and keyring daemon (see journey): the saved password
// must come back from the keyring file on disk.
const j = journey({ ssh: true });
const { ui } = j;

test('a remembered server connects after a restart without a question', { skip: rootSkip }, async (t) => {
  let serverId;

  await t.test('first run: group, server, connect with "remember"', async () => {
    await ui.click('#newGroupButton');
    assert.equal(await ui.waitForDialog(), '输入 Linux服务器分组名称：');
    await ui.answer('生产环境');
    await ui.groupHeading('生产环境');

    await ui.fill('#serverName', '香港生产服务器');
    await ui.fill('#host', j.peer.host);
    await ui.fill('#port', String(j.peer.port));
    await ui.fill('#username', j.peer.user);
    await ui.fill('#password', j.peer.password);
    await ui.choose('#serverGroup', '生产环境');
    await ui.click('#rememberPassword');
    await ui.click('#connectButton');
    assert.match(await ui.waitForDialog(), /^首次连接此服务器/);
    await ui.accept();
    await ui.waitForTerminal('the shell prompt', (text) => text.includes('qel-e2e$'));
    await ui.waitForMessage('SSH 连接成功。');

    // The list shows the server in its group with the saved-password mark.
    const item = await ui.serverItem('香港生产服务器');
    serverId = item.match(/data-server-id="([^"]+)"/)[1];
    await ui.click('#disconnectButton');
    await waitFor('the window to close', async () => !(await ui.visible('#terminalModal')));
    assert.deepEqual(await ui.listTree(), [
      { heading: '未分组 (0)', servers: [] },
      { heading: '生产环境 (1)', servers: [`香港生产服务器 | ${j.peer.user}@${j.peer.host}:${j.peer.port} · 密码已保存`] },
    ]);
    // The password is in the keyring under the server's id, and nowhere in the page's storage.
    assert.deepEqual(await keyringTargets(j.bus, 'generic'), [savedPasswordTarget(serverId)]);
    const stored = await j.app.session.execute('return JSON.stringify({ ...localStorage })');
    assert.ok(!stored.includes(j.peer.password), 'the password reached the page storage');
    assert.ok(stored.includes(j.peer.fingerprint), 'the accepted fingerprint is recorded');
    await screenshot(j.display, 'server-list-groups');
  });

  await t.test('the program keeps its data under the XDG directories', async () => {
    await j.stop();
    const data = await readdir(join(j.profile.env.XDG_DATA_HOME, APP_ID), { recursive: true });
    assert.ok(data.some((f) => /localstorage/i.test(f)), `no local storage in ${data}`);
    assert.ok((await readdir(j.profile.env.XDG_DATA_HOME)).includes('keyrings'), 'the keyring lives in XDG_DATA_HOME');
    // Nothing of the program's own in HOME outside the XDG folders.
    assert.deepEqual((await readdir(j.profile.env.HOME)).filter((f) => !f.startsWith('.')), []);
  });

  await t.test('second run: the server, its group and its saved password are back', async () => {
    await j.start();
    await waitFor('the restored list', async () => (await ui.text('#linuxServerCount')) === '1');
    assert.deepEqual(await ui.listTree(), [
      { heading: '未分组 (0)', servers: [] },
      { heading: '生产环境 (1)', servers: [`香港生产服务器 | ${j.peer.user}@${j.peer.host}:${j.peer.port} · 密码已保存`] },
    ]);
    assert.deepEqual(await keyringTargets(j.bus, 'generic'), [savedPasswordTarget(serverId)]);
  });

  await t.test('a double-click connects with no dialog and no typed password', async () => {
    await ui.doubleClick(await ui.serverItem('香港生产服务器'));
    await waitFor('the terminal or a dialog', async () =>
      (await ui.dialogOpen()) || (await ui.visible('#terminalModal')));
    assert.equal(await ui.dialogOpen(), false, 'a dialog was shown');
    await ui.waitForTerminal('the shell prompt', (text) => text.includes('qel-e2e$'));
    await ui.waitForMessage('SSH 连接成功。');
    await ui.type('#commandInput', 'echo "saved-$((20+22))"\uE007');
    await ui.waitForTerminal('the command output', (text) => /^saved-42$/m.test(text));
    assert.equal(await ui.dialogOpen(), false);
    await ui.click('#disconnectButton');
    await waitFor('the window to close', async () => !(await ui.visible('#terminalModal')));
    await sleep(200);
  });
});
