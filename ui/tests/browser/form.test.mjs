// The connection form in Chromium with a scripted bridge: modes, validation, saving
// with and without the password, and the SSH and Remote Desktop connect flows.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { TEXTS } from '../support/texts.mjs';
import { closeBrowser, deferred, fail, until, untilEqual, defaultSessionId as SESSION } from './support/harness.mjs';
import {
  FP_NEW,
  FP_OLD,
  formState,
  item,
  loadFromList,
  message,
  openWith,
  screenshot,
  server,
  sessionLine,
  storedServers,
} from './formFixtures.mjs';

after(closeBrowser);

const cmds = (app) => app.calls().map((call) => call.cmd);

async function fill(page, fields) {
  for (const [id, value] of Object.entries(fields)) await page.fill(`#${id}`, value);
}

async function modeTexts(page) {
  return page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    return {
      ssh: document.getElementById('sshModeButton').getAttribute('aria-selected'),
      rdp: document.getElementById('rdpModeButton').getAttribute('aria-selected'),
      rdpActive: document.getElementById('rdpModeButton').classList.contains('is-active'),
      fullscreenShown: !document.getElementById('rdpFullscreenOption').hidden,
      port: t('portLabelText'),
      title: t('connectionTitle'),
      button: t('connectButtonText'),
      security: t('securityTitle'),
      windowsTab: document.getElementById('windowsServerTab').getAttribute('aria-selected'),
    };
  });
}

test('mode switching writes the texts and swaps the defaults', async () => {
  const app = await openWith();
  const { page } = app;

  await page.click('#rdpModeButton');
  assert.deepEqual(await modeTexts(page), {
    ssh: 'false',
    rdp: 'true',
    rdpActive: true,
    fullscreenShown: true,
    port: 'RDP 端口',
    title: 'Windows 远程桌面',
    button: '打开远程桌面',
    security: '系统远程桌面',
    windowsTab: 'true',
  });
  // On Linux the texts name the client that is used there, not Windows' own.
  assert.equal(
    await page.textContent('#connectionDescription'),
    TEXTS.rdpDescriptionLinux,
  );
  assert.equal(
    await page.textContent('#securityDescription'),
    TEXTS.rdpSecurityLinux,
  );
  let form = await formState(page);
  assert.equal(form.username, 'Administrator');
  assert.equal(form.port, '3389');

  // Clicking the shown mode again puts its default port back.
  await page.fill('#port', '13389');
  await page.click('#rdpModeButton');
  assert.equal((await formState(page)).port, '3389');

  // The list's Linux tab switches the form too; a user name of one's own stays.
  await page.fill('#username', 'ops');
  await page.click('#linuxServerTab');
  form = await formState(page);
  assert.deepEqual([form.username, form.port], ['ops', '22']);
  assert.equal((await modeTexts(page)).port, 'SSH 端口');
  assert.equal((await modeTexts(page)).fullscreenShown, false);

  await page.fill('#username', 'Administrator');
  await page.click('#windowsServerTab');
  await page.click('#sshModeButton');
  assert.deepEqual([(await formState(page)).username, (await formState(page)).port], ['root', '22']);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

// The Remote Desktop texts name the client of the shell's platform, whatever the
// web view's user agent says.
test('remote desktop texts follow the shell, not the user agent', async (t) => {
  const windowsTexts = {
    title: 'Windows 远程桌面',
    description: TEXTS.rdpDescriptionWindows,
    security: TEXTS.rdpSecurityWindows,
  };
  const linuxTexts = {
    title: 'Windows 远程桌面',
    description: TEXTS.rdpDescriptionLinux,
    security:
      TEXTS.rdpSecurityLinux,
  };
  for (const { platform, userAgent, expected } of [
    { platform: 'Windows', userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36', expected: windowsTexts },
    { platform: 'Linux', userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/126.0', expected: linuxTexts },
  ]) {
    await t.test(platform, async () => {
      const app = await openWith({ platform, userAgent });
      const { page } = app;
      const shown = () =>
        page.evaluate(() => ({
          title: document.getElementById('connectionTitle').textContent,
          description: document.getElementById('connectionDescription').textContent,
          security: document.getElementById('securityDescription').textContent,
        }));
      await page.click('#rdpModeButton');
      assert.deepEqual(await shown(), expected);
      // Through the list's tab as well, and the SSH texts stay the same on both.
      await page.click('#linuxServerTab');
      assert.equal((await shown()).title, '连接服务器');
      await page.click('#windowsServerTab');
      assert.deepEqual(await shown(), expected);
      assert.deepEqual(app.errors(), []);
      await app.close();
    });
  }
});

test('validation stops a connect with the first failing rule', async () => {
  const app = await openWith();
  const { page } = app;
  const cases = [
    // mode, fields, message (null: passes and reaches the backend)
    ['ssh', { host: '256.1.1.1' }, TEXTS.invalidHost],
    ['ssh', { host: 'exa mple.com' }, TEXTS.invalidHost],
    ['ssh', { host: 'web-.example' }, TEXTS.invalidHost],
    ['ssh', { host: 'example.com', port: '' }, TEXTS.invalidPort],
    ['rdp', { host: 'example.com', port: '65536' }, TEXTS.invalidPort],
    ['ssh', { host: 'example.com', port: '22', username: 'CORP\\admin' }, TEXTS.invalidSshUser],
    ['rdp', { host: 'example.com', port: '3389', username: 'bad name' }, TEXTS.invalidRdpUser],
    ['rdp', { host: ' 010.0.0.1 ', port: '3389', username: 'CORP\\admin' }, null],
    ['ssh', { host: 'fe80::1', port: '22', username: 'root' }, null],
  ];
  for (const [mode, fields, expected] of cases) {
    await page.click(mode === 'rdp' ? '#rdpModeButton' : '#sshModeButton');
    await fill(page, { password: 'pw', ...fields });
    app.clearCalls();
    await page.click('#connectButton');
    if (expected) {
      assert.deepEqual(await message(page), { text: expected, type: 'error' }, JSON.stringify(fields));
      assert.deepEqual(cmds(app), [], JSON.stringify(fields));
      // A refused form is no attempt: the typed password stays.
      assert.equal((await formState(page)).password, 'pw');
    } else {
      const cmd = mode === 'rdp' ? 'open_rdp' : 'start_ssh_session';
      await until(() => app.calls(cmd).length === 1);
      const first = app.calls()[0];
      assert.equal(first.args.host, fields.host.trim(), 'the host goes on trimmed, as typed');
      if (mode === 'ssh') await page.click('#closeTerminalButton');
    }
  }
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('a saved password stands in only while host, port, user and mode are unchanged', async () => {
  const saved = server({ name: 'prod', host: 'prod.example', hasPassword: true, fingerprint: FP_OLD });
  const app = await openWith({ servers: [saved], answers: { has_server_password: true } });
  const { page } = app;
  await loadFromList(app, saved.id);
  let form = await formState(page);
  assert.equal(form.placeholder, TEXTS.placeholderSaved);
  assert.equal(form.remember, true);
  assert.equal(form.clearShown, true);
  await screenshot(page, 'form-saved-password-loaded');

  app.clearCalls();
  await page.click('#connectButton');
  await untilEqual(() => app.calls('start_ssh_session').length, 1);
  assert.deepEqual(app.calls('connect_ssh')[0].args, {
    host: 'prod.example',
    port: 22,
    username: 'root',
    password: '',
    credentialId: saved.id,
    trustedFingerprint: FP_OLD,
    cols: app.calls('connect_ssh')[0].args.cols,
    rows: app.calls('connect_ssh')[0].args.rows,
  });
  assert.ok(Number.isInteger(app.calls('connect_ssh')[0].args.cols));
  assert.equal(await page.textContent('#terminalTitle'), 'root@prod.example:22');
  assert.deepEqual(await message(page), { text: TEXTS.sshConnected, type: 'success' });
  await page.click('#closeTerminalButton');

  await page.fill('#port', '2222');
  app.clearCalls();
  await page.click('#connectButton');
  assert.deepEqual(await message(page), { text: TEXTS.enterPassword, type: 'error' });
  assert.deepEqual(cmds(app), []);
  // The name does not matter.
  await page.fill('#port', '22');
  await page.fill('#serverName', 'renamed');
  await page.click('#connectButton');
  await untilEqual(() => app.calls('connect_ssh').length, 1);
  assert.equal(app.calls('connect_ssh')[0].args.credentialId, saved.id);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('a typed password is sent instead of the saved one, never beside it', async () => {
  const saved = server({ name: 'prod', host: 'prod.example', hasPassword: true });
  const app = await openWith({ servers: [saved], answers: { has_server_password: true } });
  const { page } = app;
  await loadFromList(app, saved.id);
  await page.fill('#password', 'typed');
  app.clearCalls();
  await page.click('#connectButton');
  await untilEqual(() => app.calls('start_ssh_session').length, 1);
  const { password, credentialId } = app.calls('connect_ssh')[0].args;
  assert.deepEqual({ password, credentialId }, { password: 'typed', credentialId: null });
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('one save at a time: a second click while the first waits does nothing', async () => {
  const held = deferred();
  const app = await openWith({ answers: { save_server_password: () => held.promise } });
  const { page } = app;
  await fill(page, { host: 'once.example', password: 'pw' });
  await page.check('#rememberPassword');
  await page.click('#saveButton');
  await untilEqual(() => app.calls('save_server_password').length, 1);
  assert.equal(await page.isDisabled('#saveButton'), true);
  // Clicked through the page's own handler, which a disabled button would not reach.
  await page.evaluate(() => document.getElementById('saveButton').dispatchEvent(new Event('click')));
  await app.flushCalls();
  assert.equal(app.calls('save_server_password').length, 1);
  held.resolve(null);
  await untilEqual(() => message(page), { text: TEXTS.savedWithPassword, type: 'success' });
  assert.equal((await storedServers(app)).length, 1);
  assert.equal(await page.isEnabled('#saveButton'), true);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('saving after a change of host or system removes the saved password first', async () => {
  const g = { id: 'a0000000-0000-4000-8000-0000000000aa', protocol: 'ssh', name: 'Web', collapsed: false };
  const saved = server({ name: 'web', host: 'web.example', hasPassword: true, groupId: g.id, fingerprint: FP_OLD });
  const app = await openWith({ servers: [saved], groups: [g], answers: { has_server_password: true } });
  const { page } = app;
  await loadFromList(app, saved.id);
  assert.equal((await formState(page)).group, g.id);

  // "Remember" is ticked by the load: a new host needs its password typed.
  await page.fill('#host', 'web2.example');
  await page.click('#saveButton');
  assert.deepEqual(await message(page), { text: TEXTS.enterPasswordToSave, type: 'error' });
  assert.deepEqual(cmds(app).filter((c) => c !== 'has_server_password'), []);

  // A failing delete stops the save before anything is written.
  await page.uncheck('#rememberPassword');
  app.setAnswer('delete_server_password', fail('删除已保存密码失败：locked'));
  await page.click('#saveButton');
  await untilEqual(async () => (await message(page)).text, '删除已保存密码失败：locked');
  assert.deepEqual(await storedServers(app), [saved]);

  app.setAnswer('delete_server_password', null);
  app.clearCalls();
  await page.click('#saveButton');
  await untilEqual(async () => (await message(page)).type, 'success');
  assert.deepEqual(cmds(app), ['delete_server_password']);
  assert.deepEqual(app.calls()[0].args, { serverId: saved.id });
  assert.deepEqual(await message(page), { text: TEXTS.saved, type: 'success' });
  let [record] = await storedServers(app);
  assert.equal(record.host, 'web2.example');
  assert.equal(record.hasPassword, false);
  assert.equal(record.fingerprint, FP_OLD);
  assert.equal(await page.textContent(`${item(saved.id)} small`), 'root@web2.example:22');

  // Switching the system keeps the server loaded; saving makes it a Windows server,
  // ungrouped, under the same id.
  await page.click('#rdpModeButton');
  await page.click('#saveButton');
  await untilEqual(async () => (await storedServers(app))[0].protocol, 'rdp');
  [record] = await storedServers(app);
  assert.equal(record.id, saved.id);
  assert.equal(record.groupId, undefined);
  assert.equal(record.fingerprint, undefined);
  assert.equal(record.port, 3389);
  assert.equal(record.username, 'Administrator');
  assert.equal(await page.isVisible(item(saved.id)), true, 'the Windows tab shows it');
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('save and clear of the saved password', async () => {
  const app = await openWith();
  const { page } = app;
  await fill(page, { serverName: 'new one', host: 'new.example', password: 'pw1' });

  await page.check('#rememberPassword');
  await page.fill('#password', '');
  await page.click('#saveButton');
  assert.deepEqual(await message(page), { text: TEXTS.enterPasswordToSave, type: 'error' });
  assert.deepEqual(await storedServers(app), []);

  await page.fill('#password', 'pw1');
  await page.click('#saveButton');
  await untilEqual(async () => (await message(page)).type, 'success');
  const [record] = await storedServers(app);
  assert.deepEqual(app.calls('save_server_password'), [
    { cmd: 'save_server_password', args: { serverId: record.id, password: 'pw1' } },
  ]);
  assert.deepEqual(await message(page), { text: TEXTS.savedWithPassword, type: 'success' });
  assert.equal(record.hasPassword, true);
  let form = await formState(page);
  assert.deepEqual([form.password, form.placeholder, form.clearShown], ['', TEXTS.placeholderSaved, true]);
  assert.match(await page.textContent(`${item(record.id)} small`), / · 密码已保存$/);

  // Saving again without a password keeps the saved one in use.
  await page.click('#saveButton');
  await untilEqual(async () => (await message(page)).text, TEXTS.savedKeepingPassword);

  // Clearing: a failure changes nothing, a success unticks and unmarks.
  app.setAnswer('delete_server_password', fail('凭据管理器不可用'));
  await page.click('#clearPasswordButton');
  await untilEqual(async () => (await message(page)).text, '凭据管理器不可用');
  assert.equal((await formState(page)).clearShown, true);
  app.setAnswer('delete_server_password', null);
  await page.click('#clearPasswordButton');
  await untilEqual(async () => (await message(page)).text, TEXTS.passwordCleared);
  form = await formState(page);
  assert.deepEqual([form.remember, form.clearShown, form.placeholder], [false, false, TEXTS.placeholderNone]);
  assert.equal((await storedServers(app))[0].hasPassword, false);
  assert.equal(await page.textContent(`${item(record.id)} small`), 'root@new.example:22');

  // Unticked, a typed password is not saved and stays in the field.
  await page.fill('#password', 'typed');
  app.clearCalls();
  await page.click('#saveButton');
  await untilEqual(async () => (await message(page)).text, TEXTS.saved);
  assert.deepEqual(cmds(app), []);
  assert.equal((await formState(page)).password, 'typed');

  // The toggle shows and hides the typed text.
  await page.click('#togglePassword');
  assert.equal((await formState(page)).passwordType, 'text');
  assert.equal(await page.getAttribute('#togglePassword', 'aria-label'), '隐藏密码');
  assert.equal(await page.textContent('#togglePassword'), '隐藏');
  await page.click('#togglePassword');
  assert.equal((await formState(page)).passwordType, 'password');
  assert.equal(await page.getAttribute('#togglePassword', 'aria-label'), '显示密码');
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('a password the store refuses on save is reported, and the record is not marked', async () => {
  const app = await openWith({ answers: { save_server_password: fail(`${TEXTS.savePasswordFailed}denied`) } });
  const { page } = app;
  await fill(page, { host: 'refused.example', password: 'pw' });
  await page.check('#rememberPassword');
  await page.click('#saveButton');
  await untilEqual(() => message(page), { text: `${TEXTS.savePasswordFailed}denied`, type: 'error' });
  const [record] = await storedServers(app);
  assert.deepEqual([record.host, record.hasPassword], ['refused.example', false]);
  assert.equal((await formState(page)).clearShown, false);
  assert.doesNotMatch(await page.textContent(`${item(record.id)} small`), /密码已保存/);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('a 101st server is refused and nothing is written', async () => {
  const servers = Array.from({ length: 100 }, (_, i) =>
    server({ name: `n${i}`, host: `h${i}.example`, hasPassword: i === 99 }),
  );
  const app = await openWith({ servers });
  const { page } = app;
  const before = (await app.storage())['qel-ssh-assistant.servers.v1'];

  await fill(page, { host: 'extra.example', password: 'pw' });
  await page.check('#rememberPassword');
  await page.click('#saveButton');
  const refused = await message(page);
  assert.equal(refused.type, 'error');
  assert.match(refused.text, /100/);
  assert.equal((await app.storage())['qel-ssh-assistant.servers.v1'], before);
  assert.deepEqual(app.calls('save_server_password'), []);
  assert.equal((await formState(page)).password, 'pw');

  // Remembering on connect is refused the same way, as a failed password save.
  await page.click('#connectButton');
  await untilEqual(() => app.calls('start_ssh_session').length, 1);
  assert.deepEqual(await message(page), { text: TEXTS.sshConnectedSaveFailed(refused.text), type: 'error' });
  assert.equal((await app.storage())['qel-ssh-assistant.servers.v1'], before);
  assert.deepEqual(app.calls('save_server_password'), []);
  await page.click('#closeTerminalButton');

  // A server already in the list is saved in place.
  await loadFromList(app, servers[99].id);
  await page.fill('#serverName', 'last, renamed');
  await page.click('#saveButton');
  await untilEqual(async () => (await message(page)).type, 'success');
  const after100 = await storedServers(app);
  assert.equal(after100.length, 100);
  assert.equal(after100[99].name, 'last, renamed');
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('host-key questions: declined first use, accepted changed key', async (t) => {
  await t.test('declining the first-use question sends no second connect', async () => {
    const app = await openWith({
      answers: { connect_ssh: fail(`HOST_KEY_CONFIRM_REQUIRED:${FP_NEW}`) },
    });
    const { page } = app;
    await fill(page, { host: 'new.example', password: 'pw' });
    app.answerDialogs(false);
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).text, TEXTS.hostKeyDeclined);
    assert.deepEqual(app.dialogs(), [
      {
        type: 'confirm',
        message: TEXTS.hostKeyFirstUse(FP_NEW),
        defaultValue: '',
      },
    ]);
    assert.deepEqual(cmds(app), ['connect_ssh']);
    assert.equal(await page.textContent('#terminalStatus'), '连接失败');
    assert.equal(await page.isHidden('#terminalModal'), true);
    const form = await formState(page);
    assert.deepEqual([form.password, form.connectEnabled], ['', true]);
    assert.deepEqual(app.errors(), []);
    await app.close();
  });

  await t.test('an accepted changed key is stored before the retry, and stays after it fails', async () => {
    const saved = server({ host: 'moved.example', fingerprint: FP_OLD });
    let storedAtRetry = null;
    let app = null;
    app = await openWith({
      servers: [saved],
      answers: {
        connect_ssh: async () => {
          if (app.calls('connect_ssh').length === 1) return fail(`HOST_KEY_CHANGED:${FP_NEW}`);
          storedAtRetry = (await storedServers(app))[0].fingerprint;
          return fail('SSH 登录失败：Authentication failed');
        },
      },
    });
    const { page } = app;
    await loadFromList(app, saved.id);
    await page.fill('#password', 'pw');
    app.answerDialogs(true);
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).text, 'SSH 登录失败：Authentication failed');
    assert.equal(app.dialogs()[0].message,
      TEXTS.hostKeyChanged(FP_NEW));
    const tries = app.calls('connect_ssh').map((c) => c.args.trustedFingerprint);
    assert.deepEqual(tries, [FP_OLD, FP_NEW]);
    assert.equal(storedAtRetry, FP_NEW);
    assert.equal((await storedServers(app))[0].fingerprint, FP_NEW);
    assert.equal(app.calls('connect_ssh')[1].args.password, 'pw');
    assert.equal((await formState(page)).password, '');
    assert.deepEqual(app.errors(), []);
    await app.close();
  });
});

// A fingerprint is trusted for the address it was accepted for. An edited host or
// port is a server the user has not seen yet: the first-use question, not the
// changed-key warning; accepting it must not overwrite the old server's key.
test('trust follows the address, not the record', async (t) => {
  // The backend's side: a connect without the server's key is refused as first use,
  // one with another key as a changed key.
  const serverKeys = { 'old.example:22': FP_OLD, 'new.example:22': FP_NEW, 'old.example:2222': FP_NEW };
  const backend = (args) => {
    const key = serverKeys[`${args.host}:${args.port}`];
    if (args.trustedFingerprint === key) return SESSION;
    return fail(`${args.trustedFingerprint ? 'HOST_KEY_CHANGED' : 'HOST_KEY_CONFIRM_REQUIRED'}:${key}`);
  };
  const firstUse = TEXTS.hostKeyFirstUse;

  async function connectAs(app, fields, ...dialogAnswers) {
    const { page } = app;
    await fill(page, { ...fields, password: 'pw' });
    app.clearCalls();
    app.answerDialogs(...dialogAnswers);
    const dialogsBefore = app.dialogs().length;
    await page.click('#connectButton');
    await until(async () => (await formState(page)).connectEnabled && app.calls('connect_ssh').length > 0);
    if (await page.isVisible('#terminalModal')) await page.click('#closeTerminalButton');
    return {
      offered: app.calls('connect_ssh').map((c) => c.args.trustedFingerprint),
      questions: app.dialogs().slice(dialogsBefore).map((d) => d.message),
    };
  }

  await t.test('a saved record from before addresses were kept: its own address is still trusted', async () => {
    const saved = server({ host: 'old.example', fingerprint: FP_OLD });
    const app = await openWith({ servers: [saved], answers: { connect_ssh: backend } });
    await loadFromList(app, saved.id);
    assert.deepEqual(await connectAs(app, {}), { offered: [FP_OLD], questions: [] });
    assert.deepEqual(app.errors(), []);
    await app.close();
  });

  await t.test('another host or port asks the first-use question and leaves the stored key alone', async () => {
    const saved = server({ name: 'moved', host: 'old.example', fingerprint: FP_OLD });
    const app = await openWith({ servers: [saved], answers: { connect_ssh: backend } });
    const { page } = app;
    await loadFromList(app, saved.id);

    assert.deepEqual(await connectAs(app, { host: 'new.example' }, true), {
      offered: [null, FP_NEW],
      questions: [firstUse(FP_NEW)],
    });
    assert.deepEqual(await message(page), { text: TEXTS.sshConnected, type: 'success' });
    // The record still describes the old server, whose key stays trusted for it.
    let [record] = await storedServers(app);
    assert.deepEqual([record.host, record.fingerprint], ['old.example', FP_OLD]);
    // Accepted for new.example, the key is offered there again without a question…
    assert.deepEqual(await connectAs(app, {}), { offered: [FP_NEW], questions: [] });
    // …and not to the old host on another port.
    assert.deepEqual(await connectAs(app, { host: 'old.example', port: '2222' }, false), {
      offered: [null],
      questions: [firstUse(FP_NEW)],
    });
    assert.deepEqual(await message(page), { text: TEXTS.hostKeyDeclined, type: 'error' });

    // Saved at the new address, the record takes the key accepted there, with the address.
    await fill(page, { host: 'new.example', port: '22' });
    await page.click('#saveButton');
    await untilEqual(async () => (await storedServers(app))[0].host, 'new.example');
    [record] = await storedServers(app);
    assert.equal(record.fingerprint, FP_NEW);
    assert.deepEqual(record.fingerprintAddress, { host: 'new.example', port: 22 });
    assert.deepEqual(app.errors(), []);
    await app.close();
  });

  await t.test('the changed-key warning stays for a new key at the same address', async () => {
    const saved = server({ host: 'new.example', fingerprint: FP_OLD, fingerprintAddress: { host: 'new.example', port: 22 } });
    const app = await openWith({ servers: [saved], answers: { connect_ssh: backend } });
    await loadFromList(app, saved.id);
    const { offered, questions } = await connectAs(app, {}, true);
    assert.deepEqual(offered, [FP_OLD, FP_NEW]);
    assert.match(questions[0], /^警告：服务器指纹与已保存记录不一致！/);
    assert.deepEqual((await storedServers(app))[0].fingerprintAddress, { host: 'new.example', port: 22 });
    assert.equal((await storedServers(app))[0].fingerprint, FP_NEW);
    assert.deepEqual(app.errors(), []);
    await app.close();
  });
});

test('a retry that meets yet another key is refused in words, with the key shown', async () => {
  const FP_THIRD = 'SHA256:thirdthirdthirdthirdthirdthirdthirdthirdthi';
  const app = await openWith({
    answers: {
      connect_ssh: (args) =>
        fail(args.trustedFingerprint ? `HOST_KEY_CHANGED:${FP_THIRD}` : `HOST_KEY_CONFIRM_REQUIRED:${FP_NEW}`),
    },
  });
  const { page } = app;
  await fill(page, { host: 'shifty.example', password: 'pw' });
  app.answerDialogs(true, true);
  await page.click('#connectButton');
  const expected = TEXTS.hostKeyChangedAgain(FP_THIRD);
  await untilEqual(async () => (await message(page)).text, expected);
  assert.deepEqual(await message(page), { text: expected, type: 'error' });
  // One question only, two connects, no window.
  assert.equal(app.dialogs().length, 1);
  assert.deepEqual(app.calls('connect_ssh').map((c) => c.args.trustedFingerprint), [null, FP_NEW]);
  assert.equal(await page.isHidden('#terminalModal'), true);
  assert.equal(await page.textContent('#terminalStatus'), '连接失败');
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('a connect that fails after the session id disconnects it and hides the window', async () => {
  const app = await openWith({ answers: { start_ssh_session: fail(TEXTS.sessionEnded) } });
  const { page } = app;
  await fill(page, { host: 'gone.example', password: 'pw' });
  await page.click('#connectButton');
  await untilEqual(async () => (await message(page)).text, TEXTS.sessionEnded);
  await untilEqual(() => app.calls('disconnect_ssh').length, 1);
  assert.deepEqual(app.calls('disconnect_ssh')[0].args, { sessionId: SESSION });
  assert.equal(await page.isHidden('#terminalModal'), true);
  assert.equal(await page.evaluate(() => document.body.classList.contains('modal-open')), false);
  assert.equal(await page.textContent('#terminalStatus'), '连接失败');
  assert.equal(await page.getAttribute('#connectionDot', 'data-status'), 'error');
  const form = await formState(page);
  assert.deepEqual([form.password, form.connectEnabled], ['', true]);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('remember on connect: stored with the password, or a warning when that fails', async () => {
  const cases = [
    [null, TEXTS.sshConnected, 'success', true],
    [fail('保存密码失败：store locked'), TEXTS.sshConnectedSaveFailed('保存密码失败：store locked'), 'error', false],
  ];
  for (const [answer, text, type, marked] of cases) {
    const app = await openWith({ answers: { save_server_password: answer } });
    const { page } = app;
    await fill(page, { serverName: 'db', host: 'db.example', password: 'pw' });
    await page.check('#rememberPassword');
    await page.click('#connectButton');
    await untilEqual(() => app.calls('start_ssh_session').length, 1);
    await untilEqual(async () => (await message(page)).text, text);
    assert.deepEqual(await message(page), { text, type });
    // A warning shows in the open terminal window too, where the user now looks.
    assert.deepEqual(
      await sessionLine(page),
      type === 'error' ? { text, type, shown: true } : { text: '', type: 'info', shown: false },
    );
    const [record] = await storedServers(app);
    assert.equal(record.host, 'db.example');
    assert.equal(record.hasPassword, marked);
    assert.deepEqual(app.calls('save_server_password')[0].args, { serverId: record.id, password: 'pw' });
    assert.ok(cmds(app).indexOf('save_server_password') < cmds(app).indexOf('start_ssh_session'));
    assert.equal(await page.isVisible('#terminalModal'), true);
    assert.equal((await formState(page)).password, '');
    assert.equal(await page.evaluate(() => !document.getElementById('clearPasswordButton').hidden), marked);
    assert.deepEqual(app.errors(), []);
    await app.close();
  }
});

test('remembering a new password for a changed host removes the old one first', async () => {
  const saved = server({ host: 'old.example', hasPassword: true });
  const app = await openWith({
    servers: [saved],
    answers: { has_server_password: true, save_server_password: fail('保存密码失败：denied') },
  });
  const { page } = app;
  await loadFromList(app, saved.id);
  await fill(page, { host: 'new.example', password: 'pw' });
  app.clearCalls();
  await page.click('#connectButton');
  await untilEqual(() => app.calls('start_ssh_session').length, 1);
  // The terminal that opens may report its size at once; that is not part of the flow.
  const flow = cmds(app).filter((cmd) => cmd !== 'resize_ssh_terminal');
  assert.deepEqual(flow, ['connect_ssh', 'delete_server_password', 'save_server_password', 'start_ssh_session']);
  assert.equal(app.calls('connect_ssh')[0].args.credentialId, null);
  const warning = { text: TEXTS.sshConnectedSaveFailed('保存密码失败：denied'), type: 'error' };
  await untilEqual(async () => (await message(page)).text, warning.text);
  assert.deepEqual(await message(page), warning);
  assert.deepEqual(await sessionLine(page), { ...warning, shown: true });
  const [record] = await storedServers(app);
  assert.deepEqual([record.host, record.hasPassword], ['new.example', false]);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

// The backend's refusals reach the user word for word, and nothing stays open.
test("the backend's error texts are shown as they are", async () => {
  const saved = server({ host: 'kept.example', hasPassword: true });
  const win = server({ host: 'win.example', port: 3389, username: 'Administrator', protocol: 'rdp', hasPassword: true });
  const app = await openWith({ servers: [saved, win], answers: { has_server_password: true } });
  const { page } = app;
  for (const text of [TEXTS.savedPasswordMissing, TEXTS.fingerprintUnreadable, TEXTS.authFailed]) {
    app.setAnswer('connect_ssh', fail(text));
    await loadFromList(app, saved.id);
    await page.click('#connectButton');
    await untilEqual(() => message(page), { text, type: 'error' });
    assert.equal(await page.isHidden('#terminalModal'), true);
  }
  app.setAnswer('open_rdp', fail(TEXTS.rdpSavedPasswordMissing));
  await page.click('#windowsServerTab');
  await loadFromList(app, win.id);
  await page.click('#connectButton');
  await untilEqual(() => message(page), { text: TEXTS.rdpSavedPasswordMissing, type: 'error' });
  assert.deepEqual(app.calls('start_ssh_session'), []);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('a reset while the old password is being removed stops the remembering', async () => {
  const saved = server({ host: 'old.example', hasPassword: true });
  const held = deferred();
  const app = await openWith({
    servers: [saved],
    answers: { has_server_password: true, delete_server_password: () => held.promise },
  });
  const { page } = app;
  await loadFromList(app, saved.id);
  await fill(page, { host: 'new.example', password: 'pw' });
  await page.check('#rememberPassword');
  await page.click('#connectButton');
  await untilEqual(() => app.calls('delete_server_password').length, 1);
  await page.click('#newServerButton');
  held.resolve(null);
  const warning = TEXTS.sshConnectedSaveFailed(TEXTS.formMovedOn);
  await untilEqual(() => message(page), { text: warning, type: 'error' });
  assert.deepEqual(app.calls('save_server_password'), []);
  const stored = await storedServers(app);
  assert.deepEqual(stored.map((s) => [s.host, s.hasPassword]), [['old.example', false]]);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('the connect button is disabled while a flow runs', async () => {
  const answer = deferred();
  const app = await openWith({ answers: { connect_ssh: () => answer.promise } });
  const { page } = app;
  await fill(page, { host: 'slow.example', password: 'pw' });
  await page.click('#connectButton');
  await untilEqual(() => app.calls('connect_ssh').length, 1);
  assert.equal(await page.isDisabled('#connectButton'), true);
  assert.deepEqual(await message(page), { text: TEXTS.connecting, type: 'info' });
  assert.equal(await page.getAttribute('#connectionDot', 'data-status'), 'connecting');
  assert.equal(await page.isHidden('#terminalModal'), true);
  // Enter in a field submits through the same path; it must not start a second flow.
  await page.fill('#password', 'again');
  await page.press('#host', 'Enter');
  await page.evaluate(() => document.getElementById('connectionForm').requestSubmit());
  answer.reject(new Error('连接服务器失败：Connection refused'));
  await untilEqual(async () => (await message(page)).text, '连接服务器失败：Connection refused');
  assert.equal(app.calls('connect_ssh').length, 1);
  const form = await formState(page);
  assert.deepEqual([form.password, form.connectEnabled], ['', true]);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('while a connect runs the form keeps its server, and a reset stops the remembering', async () => {
  const a = server({ name: 'A', host: 'a.example' });
  const b = server({ name: 'B', host: 'b.example' });
  let answer = deferred();
  const app = await openWith({ servers: [a, b], answers: { connect_ssh: () => answer.promise } });
  const { page } = app;
  await loadFromList(app, a.id);
  await page.fill('#password', 'pw');
  await page.check('#rememberPassword');
  await page.click('#connectButton');
  await untilEqual(() => app.calls('connect_ssh').length, 1);

  // A click in the list does not swap the server under the running flow.
  await page.click(item(b.id));
  assert.equal((await formState(page)).host, 'a.example');
  answer.resolve('11111111-2222-4333-8444-555555555555');
  await untilEqual(() => app.calls('start_ssh_session').length, 1);
  assert.deepEqual(app.calls('save_server_password')[0].args, { serverId: a.id, password: 'pw' });
  await page.click('#closeTerminalButton');

  // The new-server reset during the connect: nothing is written for the old form.
  answer = deferred();
  await loadFromList(app, b.id);
  await page.fill('#password', 'pw2');
  await page.check('#rememberPassword');
  const before = await storedServers(app);
  app.clearCalls();
  await page.click('#connectButton');
  await untilEqual(() => app.calls('connect_ssh').length, 1);
  await page.click('#newServerButton');
  answer.resolve('11111111-2222-4333-8444-555555555555');
  await untilEqual(() => app.calls('start_ssh_session').length, 1);
  const warning = { text: TEXTS.sshConnectedSaveFailed(TEXTS.formMovedOn), type: 'error' };
  await untilEqual(async () => (await message(page)).text, warning.text);
  assert.deepEqual(await message(page), warning);
  assert.deepEqual(await sessionLine(page), { ...warning, shown: true });
  assert.deepEqual(app.calls('save_server_password'), []);
  assert.deepEqual(await storedServers(app), before);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('remote desktop submits', async (t) => {
  const rdpServer = server({ host: 'win.example', port: 3389, username: 'Administrator', protocol: 'rdp', hasPassword: true });

  await t.test('typed password, full screen', async () => {
    const app = await openWith();
    const { page } = app;
    await page.click('#rdpModeButton');
    await fill(page, { host: 'win.example', password: 'pw' });
    await page.check('#rdpFullscreen');
    await page.click('#togglePassword');
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).type, 'success');
    assert.deepEqual(await message(page), { text: TEXTS.rdpOpened, type: 'success' });
    await screenshot(page, 'form-rdp-opened');
    assert.deepEqual(app.calls(), [
      {
        cmd: 'open_rdp',
        args: {
          host: 'win.example',
          port: 3389,
          username: 'Administrator',
          password: 'pw',
          credentialId: null,
          trustedFingerprint: null,
          fullscreen: true,
        },
      },
    ]);
    const form = await formState(page);
    assert.deepEqual([form.password, form.passwordType], ['', 'password']);
    assert.equal(await page.textContent('#togglePassword'), '显示');
    assert.deepEqual(await storedServers(app), [], 'nothing stored without remember');
    await app.close();
  });

  await t.test('saved password of a loaded server', async () => {
    const app = await openWith({ servers: [rdpServer], answers: { has_server_password: true } });
    const { page } = app;
    await page.click('#windowsServerTab');
    await loadFromList(app, rdpServer.id);
    app.clearCalls();
    await page.click('#connectButton');
    await untilEqual(() => app.calls('open_rdp').length, 1);
    assert.deepEqual(app.calls('open_rdp')[0].args, {
      host: 'win.example',
      port: 3389,
      username: 'Administrator',
      password: '',
      credentialId: rdpServer.id,
      trustedFingerprint: null,
      fullscreen: false,
    });
    await app.close();
  });

  await t.test('remember stores first and connects with the new id; a store error stops the launch', async () => {
    const app = await openWith();
    const { page } = app;
    await page.click('#rdpModeButton');
    await fill(page, { host: 'win2.example', username: 'CORP\\ops', password: 'pw' });
    await page.check('#rememberPassword');
    await page.click('#connectButton');
    await untilEqual(() => app.calls('open_rdp').length, 1);
    const [record] = await storedServers(app);
    assert.deepEqual(cmds(app), ['save_server_password', 'open_rdp']);
    assert.equal(app.calls('open_rdp')[0].args.credentialId, record.id);
    assert.equal(app.calls('open_rdp')[0].args.password, 'pw');
    assert.deepEqual([record.protocol, record.username, record.hasPassword], ['rdp', 'CORP\\ops', true]);
    assert.equal((await formState(page)).clearShown, true);

    await page.click('#newServerButton');
    await page.click('#rdpModeButton');
    app.clearCalls();
    app.setAnswer('save_server_password', fail('保存密码失败：denied'));
    await fill(page, { host: 'win3.example', password: 'pw' });
    await page.check('#rememberPassword');
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).text, '保存密码失败：denied');
    assert.deepEqual(cmds(app), ['save_server_password']);
    assert.deepEqual([(await formState(page)).password, (await formState(page)).connectEnabled], ['', true]);

    app.setAnswer('open_rdp', fail('启动远程桌面失败：mstsc'));
    await page.uncheck('#rememberPassword');
    await page.fill('#password', 'pw');
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).text, '启动远程桌面失败：mstsc');
    assert.equal((await formState(page)).password, '');
    assert.deepEqual(app.errors(), []);
    await app.close();
  });
});

test('the saved-password answer for a server no longer loaded is ignored', async () => {
  const a = server({ name: 'A', host: 'a.example', hasPassword: true });
  const b = server({ name: 'B', host: 'b.example' });
  const slow = deferred();
  const app = await openWith({
    servers: [a, b],
    answers: { has_server_password: (args) => (args.serverId === a.id ? slow.promise : false) },
  });
  const { page } = app;
  await page.click(item(a.id));
  await loadFromList(app, b.id);
  assert.equal(await app.delivered('has_server_password'), 1, "B's answer is in, A's is held");
  slow.resolve(true);
  // A's late answer has reached the page and been handled.
  await untilEqual(() => app.delivered('has_server_password'), 2);
  const form = await formState(page);
  assert.equal(form.host, 'b.example');
  assert.deepEqual([form.remember, form.clearShown, form.placeholder], [false, false, TEXTS.placeholderNone]);
  // A's stored mark is not touched by the late answer.
  assert.equal((await storedServers(app))[0].hasPassword, true);

  // A failing check tells the user and asks for the password.
  app.setAnswer('has_server_password', fail('凭据管理器不可用'));
  await loadFromList(app, a.id);
  assert.equal((await formState(page)).placeholder, TEXTS.placeholderFailed);
  assert.deepEqual(await message(page), { text: '凭据管理器不可用', type: 'error' });
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('the new-server button resets the form to a new SSH server', async () => {
  const g = { id: 'b0000000-0000-4000-8000-0000000000bb', protocol: 'rdp', name: 'Win', collapsed: false };
  const win = server({ name: 'W', host: 'w.example', protocol: 'rdp', port: 3390, username: 'ops', groupId: g.id });
  const app = await openWith({ servers: [win], groups: [g], answers: { has_server_password: true } });
  const { page } = app;
  await page.click('#windowsServerTab');
  await loadFromList(app, win.id);
  await page.check('#rdpFullscreen');
  await page.click('#newServerButton');
  const form = await formState(page);
  assert.deepEqual(
    [form.name, form.host, form.port, form.username, form.remember, form.clearShown, form.placeholder, form.groupOptions],
    ['', '', '22', 'root', false, false, TEXTS.placeholderNone, ['未分组']],
  );
  assert.equal((await modeTexts(page)).windowsTab, 'false');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'serverName');
  assert.equal(await page.$$eval('.server-item.is-active', (items) => items.length), 0);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('remote desktop certificates are asked about like host keys', async (t) => {
  const CERT_OLD = `SHA256:${'AB:'.repeat(31)}AB`;
  const CERT_NEW = `SHA256:${'CD:'.repeat(31)}CD`;

  await t.test('declining the first-use question opens nothing', async () => {
    const app = await openWith({
      platform: 'Linux',
      answers: { open_rdp: fail(`RDP_CERT_CONFIRM_REQUIRED:${CERT_NEW}`) },
    });
    const { page } = app;
    await page.click('#rdpModeButton');
    await fill(page, { host: 'win.example', password: 'pw' });
    app.answerDialogs(false);
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).text, TEXTS.rdpCertDeclined);
    assert.deepEqual(app.dialogs().map((d) => d.message), [
      TEXTS.rdpCertFirstUse(CERT_NEW),
    ]);
    assert.deepEqual(cmds(app), ['open_rdp']);
    assert.equal((await formState(page)).password, '');
    assert.deepEqual(app.errors(), []);
    await app.close();
  });

  await t.test('an accepted changed certificate is recorded in the Windows record before the retry', async () => {
    const saved = server({ host: 'win.example', port: 3390, protocol: 'rdp', fingerprint: CERT_OLD });
    let storedAtRetry = null;
    let app = null;
    app = await openWith({
      servers: [saved],
      answers: {
        has_server_password: false,
        open_rdp: async () => {
          if (app.calls('open_rdp').length === 1) return fail(`RDP_CERT_CHANGED:${CERT_NEW}`);
          storedAtRetry = (await storedServers(app))[0];
          return null;
        },
      },
    });
    const { page } = app;
    await page.click('#windowsServerTab');
    await loadFromList(app, saved.id);
    await page.fill('#password', 'pw');
    app.answerDialogs(true);
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).text, TEXTS.rdpOpened);
    assert.equal(app.dialogs()[0].message,
      TEXTS.rdpCertChanged(CERT_NEW));
    assert.deepEqual(app.calls('open_rdp').map((c) => c.args.trustedFingerprint), [CERT_OLD, CERT_NEW]);
    assert.deepEqual([storedAtRetry.fingerprint, storedAtRetry.fingerprintAddress], [CERT_NEW, { host: 'win.example', port: 3390 }]);
    assert.equal(app.calls('open_rdp')[1].args.password, 'pw');

    // The certificate belongs to this address and to Remote Desktop: another port
    // meets the first-use question, and as an SSH server the record offers no key.
    app.clearCalls();
    app.setAnswer('open_rdp', fail(`RDP_CERT_CONFIRM_REQUIRED:${CERT_NEW}`));
    await page.fill('#port', '3391');
    await page.fill('#password', 'pw');
    app.answerDialogs(false);
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).text, TEXTS.rdpCertDeclined);
    assert.deepEqual(app.calls('open_rdp').map((c) => c.args.trustedFingerprint), [null]);
    app.clearCalls();
    app.setAnswer('connect_ssh', fail('连接服务器失败：refused'));
    await page.click('#sshModeButton');
    await page.fill('#host', 'win.example');
    await page.fill('#port', '3390');
    await page.fill('#password', 'pw');
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).text, '连接服务器失败：refused');
    assert.deepEqual(app.calls('connect_ssh').map((c) => c.args.trustedFingerprint), [null]);
    assert.deepEqual(app.errors(), []);
    await app.close();
  });

  await t.test("a client that gives up is told in the form's line", async () => {
    const app = await openWith();
    const { page } = app;
    await page.click('#rdpModeButton');
    await fill(page, { host: 'win.example', password: 'pw' });
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).text, TEXTS.rdpOpened);
    await app.emit('rdp-status', { address: 'win.example', status: 'connected', message: TEXTS.rdpConnected });
    assert.deepEqual(await message(page), { text: TEXTS.rdpOpened, type: 'success' });
    await app.emit('rdp-status', {
      address: 'win.example',
      status: 'failed',
      message: TEXTS.rdpLoginFailed,
    });
    assert.deepEqual(await message(page), { text: TEXTS.rdpLoginFailed, type: 'error' });
    assert.deepEqual(app.errors(), []);
    await app.close();
  });
});

// On Windows the system's client checks the certificate itself: the page opens it
// once, trusting nothing, asks nothing and records nothing, even for a server with
// a certificate recorded on Linux, and even if told of an unknown certificate.
test('on Windows remote desktop opens once with no certificate question', async (t) => {
  const CERT_OLD = `SHA256:${'AB:'.repeat(31)}AB`;
  const CERT_NEW = `SHA256:${'CD:'.repeat(31)}CD`;

  await t.test('a saved server with a recorded certificate and its saved password', async () => {
    const saved = server({
      host: 'win.example',
      port: 3390,
      username: 'Administrator',
      protocol: 'rdp',
      hasPassword: true,
      fingerprint: CERT_OLD,
      fingerprintAddress: { host: 'win.example', port: 3390 },
    });
    const app = await openWith({ platform: 'Windows', servers: [saved], answers: { has_server_password: true } });
    const { page } = app;
    const before = await storedServers(app);
    await page.click('#windowsServerTab');
    await loadFromList(app, saved.id);
    app.clearCalls();
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).type, 'success');
    assert.deepEqual(await message(page), { text: TEXTS.rdpOpened, type: 'success' });
    assert.deepEqual(app.calls(), [
      {
        cmd: 'open_rdp',
        args: {
          host: 'win.example',
          port: 3390,
          username: 'Administrator',
          password: '',
          credentialId: saved.id,
          trustedFingerprint: null,
          fullscreen: false,
        },
      },
    ]);
    assert.deepEqual(app.dialogs(), []);
    assert.deepEqual(await storedServers(app), before, 'the record is untouched');

    // What the client reports afterwards is handled as on Linux.
    await app.emit('rdp-status', {
      address: 'win.example',
      status: 'failed',
      message: TEXTS.rdpLoginFailed,
    });
    assert.deepEqual(await message(page), { text: TEXTS.rdpLoginFailed, type: 'error' });
    assert.deepEqual(app.errors(), []);
    await app.close();
  });

  await t.test('a new server remembered on connect, and a refusal that names a certificate', async () => {
    const app = await openWith({ platform: 'Windows' });
    const { page } = app;
    await page.click('#rdpModeButton');
    await fill(page, { host: 'win2.example', password: 'pw' });
    await page.check('#rememberPassword');
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).type, 'success');
    const [record] = await storedServers(app);
    assert.deepEqual(cmds(app), ['save_server_password', 'open_rdp']);
    assert.deepEqual(app.calls('open_rdp')[0].args, {
      host: 'win2.example',
      port: 3389,
      username: 'Administrator',
      password: 'pw',
      credentialId: record.id,
      trustedFingerprint: null,
      fullscreen: false,
    });
    assert.equal(record.fingerprint ?? null, null, 'no certificate recorded');
    assert.equal(record.fingerprintAddress ?? null, null);

    // Whatever the answer, the page neither asks nor opens again.
    app.clearCalls();
    app.setAnswer('open_rdp', fail(`RDP_CERT_CONFIRM_REQUIRED:${CERT_NEW}`));
    app.answerDialogs(true);
    await page.uncheck('#rememberPassword');
    await page.fill('#password', 'pw');
    await page.click('#connectButton');
    await untilEqual(async () => (await message(page)).type, 'error');
    assert.deepEqual(cmds(app), ['open_rdp']);
    assert.equal(app.calls('open_rdp')[0].args.trustedFingerprint, null);
    assert.deepEqual(app.dialogs(), []);
    assert.equal((await storedServers(app))[0].fingerprint ?? null, null);
    assert.deepEqual(app.errors(), []);
    await app.close();
  });
});
