// A saved server whose host key changes: the next connect warns with the new
// fingerprint; declining leaves the recorded fingerprint alone and opens no
// terminal; accepting records the new one and connects.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  hands, launchApp, makeProfile, rootSkip, screenshot, sleep, startDisplay, startSshPeer, waitFor,
} from './support/journey.mjs';

let display, profile, peer, app, ui;

before(async () => {
  if (rootSkip) return;
  peer = await startSshPeer();
  display = await startDisplay();
  profile = await makeProfile();
  app = await launchApp({ display, profile, keyring: true });
  ui = hands(app, display);
});
after(async () => {
  await app?.quit().catch(() => app.kill());
  await profile?.remove();
  await display?.stop();
  await peer?.stop();
});

const recordedFingerprint = () => app.session.execute(`
  const servers = JSON.parse(localStorage.getItem('qel-ssh-assistant.servers.v1') || '[]');
  return servers.length === 1 ? servers[0].fingerprint ?? null : 'servers: ' + servers.length;`);

async function connectLoaded() {
  await ui.click(await ui.serverItem('构建服务器'));
  await ui.waitForMessage('');
  await ui.fill('#password', peer.password);
  await ui.click('#connectButton');
}

test('a changed host key is questioned; declining trusts nothing', { skip: rootSkip }, async (t) => {
  const firstFingerprint = peer.fingerprint;

  await t.test('a saved server trusted on first use', async () => {
    await ui.fill('#serverName', '构建服务器');
    await ui.fill('#host', peer.host);
    await ui.fill('#port', String(peer.port));
    await ui.fill('#username', peer.user);
    await ui.click('#saveButton');
    await ui.waitForMessage('服务器信息已保存。');
    await ui.fill('#password', peer.password);
    await ui.click('#connectButton');
    assert.match(await ui.waitForDialog(), /^首次连接此服务器/);
    await ui.accept();
    await ui.waitForTerminal('the shell prompt', (text) => text.includes('qel-e2e$'));
    assert.equal(await recordedFingerprint(), firstFingerprint);
    await ui.click('#disconnectButton');
    await waitFor('the window to close', async () => !(await ui.visible('#terminalModal')));
  });

  const newFingerprint = await peer.rekey();
  assert.notEqual(newFingerprint, firstFingerprint);

  await t.test('the next connect warns with the new fingerprint; declining cancels', async () => {
    await connectLoaded();
    const warning = await ui.waitForDialog();
    assert.equal(warning,
      `警告：服务器指纹与已保存记录不一致！\n\n新指纹：${newFingerprint}\n\n服务器可能已重装，也可能存在安全风险。确认继续连接吗？`);
    await screenshot(display, 'host-key-changed');
    await ui.dismiss();
    const message = await ui.waitForMessage('已取消连接，服务器指纹未被信任。');
    assert.equal(message.type, 'error');
    await sleep(500);
    assert.equal(await ui.visible('#terminalModal'), false, 'a terminal was shown');
    assert.equal(await ui.text('#terminalStatus'), '连接失败');
    assert.equal(await ui.attribute('#connectionDot', 'data-status'), 'error');
    assert.equal(await recordedFingerprint(), firstFingerprint, 'the declined key was recorded');
    assert.equal(await ui.value('#password'), '', 'the typed password stayed in the field');
    assert.equal(await app.session.execute('return document.getElementById("connectButton").disabled'), false);
  });

  await t.test('accepting the new key records it and connects', async () => {
    await connectLoaded();
    assert.match(await ui.waitForDialog(), /^警告：服务器指纹与已保存记录不一致！/);
    await ui.accept();
    await ui.waitForTerminal('the shell prompt', (text) => text.includes('qel-e2e$'));
    assert.equal(await recordedFingerprint(), newFingerprint);
    await ui.click('#disconnectButton');
    await waitFor('the window to close', async () => !(await ui.visible('#terminalModal')));
  });
});
