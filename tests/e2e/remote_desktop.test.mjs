// Remote Desktop from a saved Windows server: the program reads the server's
// certificate (FreeRDP's shadow server with a certificate of its own) and asks
// about it as about an SSH host key; the client (a stand-in for xfreerdp that
// reports what it got, then gives up as on a refused login) receives the address,
// the user and the certificate pin on its command line and the password only
// through its standard input; no Remote Desktop credential is ever written; the
// client's failure reaches the form's line. The saved password stays.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { journey, keyringTargets, startRdpPeer, waitFor } from './support/journey.mjs';

// What the stand-in prints and how it ends: a login the server refused, as
// xfreerdp reports it (the stand-in puts its process id for "@PID@"). In the
// environment before the program starts.
const scratch = mkdtempSync(join(tmpdir(), 'qel-e2e-rdp-output-'));
writeFileSync(join(scratch, 'output'), [
  '[18:52:59:261] [@PID@:8560] [ERROR][com.freerdp.core.transport] - BIO_read returned a system error 0: Success',
  '[18:52:59:262] [@PID@:8560] [ERROR][com.freerdp.core] - transport_read_layer:freerdp_set_last_error_ex ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]',
  '',
].join('\n'));
process.env.QEL_FAKE_RDP_OUTPUT = join(scratch, 'output');
process.env.QEL_FAKE_RDP_EXIT = '147';

let peer = null;
before(async () => {
  peer = await startRdpPeer();
});
after(async () => {
  await peer?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const j = journey({ rdpStandIn: true });
const { ui } = j;

const exists = (file) => stat(file).then(() => true, () => false);
const report = (name) => readFile(join(j.standIn.report, name), 'utf8');
const processAlive = (pid) => readFile(`/proc/${pid}/stat`, 'utf8').then(
  (s) => !['Z', 'X'].includes(s.slice(s.lastIndexOf(')') + 2)[0]), () => false);
const recorded = () => j.app.session.execute(`
  const [s] = JSON.parse(localStorage.getItem('qel-ssh-assistant.servers.v1') || '[]');
  return s ? { fingerprint: s.fingerprint ?? null, address: s.fingerprintAddress ?? null } : null;`);

test('a saved Windows server opens in the Remote Desktop client', async (t) => {
  await t.test('a Windows server saved with its password', async () => {
    await ui.click('#rdpModeButton');
    assert.equal(await ui.value('#username'), 'Administrator');
    assert.equal(await ui.value('#port'), '3389');
    // On Linux the form names the client it uses.
    assert.match(await ui.text('#securityDescription'), /FreeRDP/);
    await ui.fill('#serverName', '办公室电脑');
    await ui.fill('#host', peer.host);
    await ui.fill('#port', String(peer.port));
    await ui.fill('#password', peer.password);
    await ui.click('#rememberPassword');
    await ui.click('#saveButton');
    await ui.waitForMessage('服务器和密码已安全保存。');
    assert.equal(await ui.text('#windowsServerCount'), '1');
    assert.equal((await keyringTargets(j.bus, 'generic')).length, 1);
    await ui.click('#newServerButton');
    // The new-server reset shows the Linux list; the saved server is on the Windows tab.
    await ui.click('#windowsServerTab');
  });

  await t.test('the certificate is asked about, then the client starts pinned to it', async () => {
    await ui.doubleClick(await ui.serverItem('办公室电脑'));
    const question = await ui.waitForDialog();
    assert.equal(question,
      `首次连接此远程桌面服务器，请向服务器管理员核对证书指纹：\n\n${peer.fingerprint}\n\n确认指纹正确并继续连接吗？`);
    await ui.accept();
    await waitFor('the client to start', () => exists(join(j.standIn.report, 'started')), { timeout: 20000 });
    const args = (await report('args')).trim().split('\n');
    const pin = `/cert:fingerprint:sha256:${peer.fingerprint.slice(7).toLowerCase()}`;
    for (const expected of [`/v:${peer.host}`, `/port:${peer.port}`, '/u:Administrator', '/from-stdin:force', pin]) {
      assert.ok(args.includes(expected), `${expected} not in the arguments: ${args}`);
    }
    assert.ok(!args.some((a) => a.includes(peer.password)), 'the password is on the command line');
    assert.equal(await report('stdin'), `${peer.password}\n`);
    assert.equal((await report('credential')).trim(), 'missing');
    assert.deepEqual(await keyringTargets(j.bus, 'domain-password'), []);
    assert.deepEqual(await recorded(), {
      fingerprint: peer.fingerprint,
      address: { host: peer.host, port: peer.port },
    });
    await ui.waitForMessage('Windows 远程桌面已打开。');
  });

  await t.test("the client's failure is shown; nothing is left in the keyring", async () => {
    await j.standIn.release();
    await ui.waitForMessage('远程桌面登录失败：用户名或密码错误，或该账户不允许远程登录。');
    // The message comes once the client has ended.
    assert.equal(await processAlive(Number(await report('pid'))), false);
    assert.deepEqual(await keyringTargets(j.bus, 'domain-password'), []);
    assert.equal((await keyringTargets(j.bus, 'generic')).length, 1);
  });
});
