// A saved server whose host key changes: the next connect warns with the new
// fingerprint; declining leaves the recorded fingerprint alone and opens no
// terminal; accepting records the new one and connects. The same server under
// another address is a server not seen before: the first-use question, and the key
// recorded for the old address stays until the record is saved with the new one.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { journey, rootSkip, screenshot, sleep, waitFor } from './support/journey.mjs';

const j = journey({ ssh: true });
const { ui } = j;

// The one saved server as stored: its host, fingerprint and the fingerprint's address.
const recorded = () => j.app.session.execute(`
  const servers = JSON.parse(localStorage.getItem('qel-ssh-assistant.servers.v1') || '[]');
  if (servers.length !== 1) return 'servers: ' + servers.length;
  const [s] = servers;
  return { host: s.host, fingerprint: s.fingerprint ?? null, address: s.fingerprintAddress ?? null };`);
const recordedFingerprint = async () => (await recorded()).fingerprint;

async function connectLoaded(host = null) {
  await ui.click(await ui.serverItem('构建服务器'));
  await ui.waitForMessage('');
  if (host) await ui.fill('#host', host);
  await ui.fill('#password', j.peer.password);
  await ui.click('#connectButton');
}

async function disconnect() {
  await ui.click('#disconnectButton');
  await waitFor('the window to close', async () => !(await ui.visible('#terminalModal')));
}

test('a changed host key is questioned; declining trusts nothing', { skip: rootSkip }, async (t) => {
  const firstFingerprint = j.peer.fingerprint;

  await t.test('a saved server trusted on first use', async () => {
    await ui.fill('#serverName', '构建服务器');
    await ui.fill('#host', j.peer.host);
    await ui.fill('#port', String(j.peer.port));
    await ui.fill('#username', j.peer.user);
    await ui.click('#saveButton');
    await ui.waitForMessage('服务器信息已保存。');
    await ui.fill('#password', j.peer.password);
    await ui.click('#connectButton');
    assert.match(await ui.waitForDialog(), /^首次连接此服务器/);
    await ui.accept();
    await ui.waitForTerminal('the shell prompt', (text) => text.includes('qel-e2e$'));
    assert.deepEqual(await recorded(), {
      host: j.peer.host,
      fingerprint: firstFingerprint,
      address: { host: j.peer.host, port: j.peer.port },
    });
    await disconnect();
  });

  const newFingerprint = await j.peer.rekey();
  assert.notEqual(newFingerprint, firstFingerprint);

  await t.test('the next connect warns with the new fingerprint; declining cancels', async () => {
    await connectLoaded();
    const warning = await ui.waitForDialog();
    assert.equal(warning,
      `警告：服务器指纹与已保存记录不一致！\n\n新指纹：${newFingerprint}\n\n服务器可能已重装，也可能存在安全风险。确认继续连接吗？`);
    await screenshot(j.display, 'host-key-changed');
    await ui.dismiss();
    const message = await ui.waitForMessage('已取消连接，服务器指纹未被信任。');
    assert.equal(message.type, 'error');
    await sleep(500);
    assert.equal(await ui.visible('#terminalModal'), false, 'a terminal was shown');
    assert.equal(await ui.text('#terminalStatus'), '连接失败');
    assert.equal(await ui.attribute('#connectionDot', 'data-status'), 'error');
    assert.equal(await recordedFingerprint(), firstFingerprint, 'the declined key was recorded');
    assert.equal(await ui.value('#password'), '', 'the typed password stayed in the field');
    assert.equal(await j.app.session.execute('return document.getElementById("connectButton").disabled'), false);
  });

  await t.test('accepting the new key records it and connects', async () => {
    await connectLoaded();
    assert.match(await ui.waitForDialog(), /^警告：服务器指纹与已保存记录不一致！/);
    await ui.accept();
    await ui.waitForTerminal('the shell prompt', (text) => text.includes('qel-e2e$'));
    assert.equal(await recordedFingerprint(), newFingerprint);
    await disconnect();
  });

  await t.test('another address asks the first-use question and leaves the old one its key', async () => {
    // Behind the new address waits a key the user has never seen.
    const otherFingerprint = await j.peer.rekey();
    await connectLoaded('localhost');
    assert.equal(await ui.waitForDialog(),
      `首次连接此服务器，请向服务器管理员核对指纹：\n\n${otherFingerprint}\n\n确认指纹正确并继续连接吗？`);
    await ui.accept();
    await ui.waitForTerminal('the shell prompt', (text) => text.includes('qel-e2e$'));
    await disconnect();
    // Until it is saved, the record describes the old address, with the old key.
    const oldAddress = { host: j.peer.host, port: j.peer.port };
    assert.deepEqual(await recorded(), { host: j.peer.host, fingerprint: newFingerprint, address: oldAddress });

    // Saved with the new address, it takes the key accepted there…
    await ui.click('#saveButton');
    await ui.waitForMessage('服务器信息已保存。');
    const newAddress = { host: 'localhost', port: j.peer.port };
    assert.deepEqual(await recorded(), { host: 'localhost', fingerprint: otherFingerprint, address: newAddress });
    // …and the next connect there asks nothing.
    await connectLoaded();
    await waitFor('the terminal or a dialog', async () => (await ui.dialogOpen()) || (await ui.visible('#terminalModal')));
    assert.equal(await ui.dialogOpen(), false, 'a dialog was shown');
    await ui.waitForTerminal('the shell prompt', (text) => text.includes('qel-e2e$'));
    await disconnect();
  });
});
