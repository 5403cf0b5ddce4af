// The SSH login methods in Chromium with a scripted bridge: the fields of each
// method, the key file's dialog, the records they are saved as (and read back
// from, old ones included), the list's marks, and what a connect sends.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { TEXTS } from '../support/texts.mjs';
import { closeBrowser, deferred, fail, untilEqual } from './support/harness.mjs';
import {
  FP_NEW,
  formState,
  item,
  loadFromList,
  message,
  openWith,
  screenshot,
  server,
  storedServers,
} from './formFixtures.mjs';

after(closeBrowser);

const KEY = '/home/ops/.ssh/id_ed25519';
const cmds = (app) => app.calls().map((call) => call.cmd);

async function fill(page, fields) {
  for (const [id, value] of Object.entries(fields)) await page.fill(`#${id}`, value);
}

// What the form shows of the login: which fields are visible and their texts.
function loginFields(page) {
  return page.evaluate(() => {
    const shown = (id) => document.getElementById(id).checkVisibility();
    const method = document.getElementById('authMethod');
    return {
      method: shown('authOption') ? method.value : null,
      keyFile: shown('keyFileOption') ? document.getElementById('keyFile').value : null,
      password: shown('passwordOption') ? document.getElementById('passwordLabelText').textContent : null,
      remember: shown('rememberOption'),
    };
  });
}

async function chooseMethod(page, method) {
  await page.selectOption('#authMethod', method);
}

// The connect_ssh arguments apart from the terminal's size, which the form tests check.
function connectArgs(app, index = 0) {
  const { cols, rows, ...args } = app.calls('connect_ssh')[index].args;
  assert.ok(Number.isInteger(cols) && Number.isInteger(rows));
  return args;
}

async function connect(app) {
  app.clearCalls();
  await app.page.click('#connectButton');
  await untilEqual(() => app.calls('start_ssh_session').length, 1);
  await app.page.click('#closeTerminalButton');
}

test('each login method shows its fields; remote desktop shows the password only', async () => {
  const app = await openWith();
  const { page } = app;
  const label = await page.$eval('#authOption', (el) => el.firstChild.textContent.trim());
  const options = await page.$$eval('#authMethod option', (list) => list.map((o) => [o.value, o.textContent]));
  assert.equal(label, TEXTS.loginMethod);
  assert.deepEqual(options, [
    ['password', TEXTS.methodPassword],
    ['key', TEXTS.methodKey],
    ['agent', TEXTS.methodAgent],
  ]);
  assert.equal(await page.textContent('#chooseKeyFileButton'), TEXTS.chooseKeyFile);

  const cases = [
    ['password', { method: 'password', keyFile: null, password: TEXTS.passwordLabel, remember: true }],
    ['key', { method: 'key', keyFile: '', password: TEXTS.passphraseLabel, remember: true }],
    ['agent', { method: 'agent', keyFile: null, password: null, remember: false }],
    ['password', { method: 'password', keyFile: null, password: TEXTS.passwordLabel, remember: true }],
  ];
  for (const [method, expected] of cases) {
    await chooseMethod(page, method);
    assert.deepEqual(await loginFields(page), expected, method);
  }

  // Remote Desktop keeps its form, whatever the SSH method was.
  await chooseMethod(page, 'key');
  await screenshot(page, 'form-key-login');
  await page.click('#rdpModeButton');
  assert.deepEqual(await loginFields(page), { method: null, keyFile: null, password: TEXTS.passwordLabel, remember: true });
  await page.click('#sshModeButton');
  assert.deepEqual(await loginFields(page), { method: 'key', keyFile: '', password: TEXTS.passphraseLabel, remember: true });
  await chooseMethod(page, 'agent');
  await page.click('#rdpModeButton');
  assert.deepEqual(await loginFields(page), { method: null, keyFile: null, password: TEXTS.passwordLabel, remember: true });

  // The new-server reset goes back to the password.
  await page.click('#sshModeButton');
  await page.click('#newServerButton');
  assert.deepEqual(await loginFields(page), { method: 'password', keyFile: null, password: TEXTS.passwordLabel, remember: true });
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test("the key file's dialog: a chosen path fills the field, a cancel or an error keeps it", async () => {
  const answer = deferred();
  const app = await openWith({ answers: { choose_key_file: () => answer.promise } });
  const { page } = app;
  await chooseMethod(page, 'key');
  await page.click('#chooseKeyFileButton');
  await untilEqual(() => app.calls('choose_key_file').length, 1);
  assert.deepEqual(app.calls('choose_key_file')[0].args, {});
  // One dialog at a time.
  assert.equal(await page.isDisabled('#chooseKeyFileButton'), true);
  answer.resolve(KEY);
  await untilEqual(async () => (await loginFields(page)).keyFile, KEY);
  assert.equal(await page.isDisabled('#chooseKeyFileButton'), false);

  for (const [reply, shown] of [
    [null, { text: '', type: null }],
    [fail('无法打开文件选择窗口。'), { text: '无法打开文件选择窗口。', type: 'error' }],
  ]) {
    app.setAnswer('choose_key_file', reply);
    const before = await app.delivered('choose_key_file');
    await page.click('#chooseKeyFileButton');
    await untilEqual(() => app.delivered('choose_key_file'), before + 1);
    assert.equal((await loginFields(page)).keyFile, KEY);
    assert.deepEqual(await message(page), shown);
    assert.equal(await page.isDisabled('#chooseKeyFileButton'), false);
  }
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('key and agent records are saved with their method, and load back after a reload', async () => {
  const app = await openWith();
  const { page } = app;
  await fill(page, { serverName: 'keyed', host: 'key.example' });
  await chooseMethod(page, 'key');
  await fill(page, { keyFile: `  ${KEY} ` });
  await page.click('#saveButton');
  await untilEqual(async () => (await message(page)).text, TEXTS.saved);

  await page.click('#newServerButton');
  await fill(page, { serverName: 'agented', host: 'agent.example', username: 'ops' });
  await chooseMethod(page, 'agent');
  await page.click('#saveButton');
  await untilEqual(async () => (await message(page)).text, TEXTS.saved);

  await page.click('#newServerButton');
  await fill(page, { serverName: 'plain', host: 'plain.example' });
  // A key file typed and then left for the password is not kept.
  await chooseMethod(page, 'key');
  await fill(page, { keyFile: KEY });
  await chooseMethod(page, 'password');
  await page.click('#saveButton');
  await untilEqual(async () => (await message(page)).text, TEXTS.saved);

  const stored = await storedServers(app);
  const byName = Object.fromEntries(stored.map((record) => [record.name, { ...record, id: undefined }]));
  assert.deepEqual(byName, {
    keyed: { id: undefined, name: 'keyed', host: 'key.example', port: 22, username: 'root', protocol: 'ssh', auth: 'key', keyFile: KEY, hasPassword: false },
    agented: { id: undefined, name: 'agented', host: 'agent.example', port: 22, username: 'ops', protocol: 'ssh', auth: 'agent', hasPassword: false },
    plain: { id: undefined, name: 'plain', host: 'plain.example', port: 22, username: 'root', protocol: 'ssh', hasPassword: false },
  });
  // Written in this order, after the system.
  assert.deepEqual(Object.keys(stored.find((r) => r.name === 'keyed')), [
    'id', 'name', 'host', 'port', 'username', 'protocol', 'auth', 'keyFile', 'hasPassword',
  ]);

  await page.reload();
  await page.waitForSelector(item(stored[0].id));
  const ids = Object.fromEntries(stored.map((r) => [r.name, r.id]));
  for (const [name, expected] of [
    ['keyed', { method: 'key', keyFile: KEY, password: TEXTS.passphraseLabel, remember: true }],
    ['agented', { method: 'agent', keyFile: null, password: null, remember: false }],
    ['plain', { method: 'password', keyFile: null, password: TEXTS.passwordLabel, remember: true }],
  ]) {
    await loadFromList(app, ids[name]);
    assert.deepEqual(await loginFields(page), expected, name);
  }
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('an old record without the fields, or with a method it does not know, is a password record', async () => {
  const old = server({ name: 'old', host: 'old.example' });
  delete old.protocol;
  const odd = server({ name: 'odd', host: 'odd.example', auth: 'kerberos', keyFile: KEY });
  const app = await openWith({ servers: [old, odd] });
  const { page } = app;
  for (const record of [old, odd]) {
    await loadFromList(app, record.id);
    assert.deepEqual(await loginFields(page), {
      method: 'password', keyFile: null, password: TEXTS.passwordLabel, remember: true,
    }, record.name);
    assert.equal(await page.textContent(`${item(record.id)} small`), `root@${record.host}:22`);
    await page.click('#saveButton');
    await untilEqual(async () => (await message(page)).text, TEXTS.saved);
  }
  for (const record of await storedServers(app)) {
    assert.equal('auth' in record || 'keyFile' in record, false, JSON.stringify(record));
  }
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test("the list's subtitle names the login method", async () => {
  const cases = [
    [{ hasPassword: false }, ''],
    [{ hasPassword: true }, TEXTS.passwordSavedMark],
    [{ auth: 'key', keyFile: KEY, hasPassword: false }, TEXTS.keyLoginMark],
    [{ auth: 'key', keyFile: KEY, hasPassword: true }, TEXTS.keyLoginMark + TEXTS.passphraseSavedMark],
    [{ auth: 'agent', hasPassword: false }, TEXTS.agentLoginMark],
    // A Remote Desktop server always logs in with its password.
    [{ protocol: 'rdp', auth: 'key', hasPassword: true }, TEXTS.passwordSavedMark],
  ];
  const records = cases.map(([fields], i) => server({ host: `h${i}.example`, ...fields }));
  const app = await openWith({ servers: records });
  const { page } = app;
  const subtitles = async () =>
    page.$$eval('.server-item small', (list) => list.map((el) => el.textContent));
  const ssh = cases.filter(([fields]) => fields.protocol !== 'rdp');
  assert.deepEqual(await subtitles(), ssh.map(([, mark], i) => `root@h${i}.example:22${mark}`));
  await page.click('#windowsServerTab');
  assert.deepEqual(await subtitles(), [`root@h${cases.length - 1}.example:22${TEXTS.passwordSavedMark}`]);
  await screenshot(page, 'list-login-marks');
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('what connect_ssh receives for each method', async (t) => {
  // In the order the page writes them (the terminal's size, last of the old ones, aside).
  const sent = (password, extra = {}) => ({
    host: 'login.example', port: 22, username: 'root', password, credentialId: null, trustedFingerprint: null, ...extra,
  });
  const cases = [
    // A password login sends the very arguments it always sent: no method, no key file.
    ['password', { password: 'pw' }, sent('pw')],
    ['key', { keyFile: KEY, password: 'phrase' }, sent('phrase', { auth: 'key', keyFile: KEY })],
    // An unencrypted key needs no passphrase.
    ['key', { keyFile: KEY }, sent('', { auth: 'key', keyFile: KEY })],
    // An agent takes no password, even one typed before the method was chosen.
    ['agent', { password: 'typed-before' }, sent('', { auth: 'agent' })],
  ];
  for (const [method, fields, expected] of cases) {
    await t.test(`${method} ${JSON.stringify(fields)}`, async () => {
      const app = await openWith();
      const { page } = app;
      await fill(page, { host: 'login.example' });
      if (fields.password) await fill(page, { password: fields.password });
      await chooseMethod(page, method);
      if (fields.keyFile) await fill(page, { keyFile: fields.keyFile });
      await connect(app);
      assert.deepEqual(connectArgs(app), expected);
      assert.deepEqual(Object.keys(connectArgs(app)), Object.keys(expected));
      assert.equal((await formState(page)).password, '');
      assert.deepEqual(app.errors(), []);
      await app.close();
    });
  }

  await t.test('key login without a key file, or password login without a password, sends nothing', async () => {
    const app = await openWith();
    const { page } = app;
    await fill(page, { host: 'login.example' });
    await page.click('#connectButton');
    assert.deepEqual(await message(page), { text: TEXTS.enterPassword, type: 'error' });
    await chooseMethod(page, 'key');
    await fill(page, { keyFile: '   ' });
    await page.click('#connectButton');
    assert.deepEqual(await message(page), { text: TEXTS.keyFileMissing, type: 'error' });
    await page.click('#saveButton');
    assert.deepEqual(await message(page), { text: TEXTS.keyFileMissing, type: 'error' });
    assert.deepEqual(cmds(app), []);
    await app.close();
  });
});

test('the host-key question comes and is remembered for a key login as for a password', async () => {
  const app = await openWith({
    answers: {
      connect_ssh: (args) => (args.trustedFingerprint ? 'session-key' : fail(`HOST_KEY_CONFIRM_REQUIRED:${FP_NEW}`)),
      start_ssh_session: null,
    },
  });
  const { page } = app;
  await fill(page, { host: 'login.example' });
  await chooseMethod(page, 'key');
  await fill(page, { keyFile: KEY });
  app.answerDialogs(true);
  await page.click('#connectButton');
  await untilEqual(() => app.calls('start_ssh_session').length, 1);
  assert.deepEqual(app.dialogs().map((d) => d.message), [TEXTS.hostKeyFirstUse(FP_NEW)]);
  assert.deepEqual(
    app.calls('connect_ssh').map(({ args }) => [args.trustedFingerprint, args.auth, args.keyFile]),
    [[null, 'key', KEY], [FP_NEW, 'key', KEY]],
  );
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test("remember saves a key's passphrase, which then stands in for the same key only", async () => {
  const app = await openWith();
  const { page } = app;
  await fill(page, { serverName: 'keyed', host: 'key.example', password: 'phrase' });
  await chooseMethod(page, 'key');
  await fill(page, { keyFile: KEY });
  await page.check('#rememberPassword');
  await connect(app);
  const [record] = await storedServers(app);
  assert.deepEqual(app.calls('save_server_password')[0].args, { serverId: record.id, password: 'phrase' });
  assert.deepEqual([record.auth, record.keyFile, record.hasPassword], ['key', KEY, true]);
  assert.equal(await page.textContent(`${item(record.id)} small`), `root@key.example:22${TEXTS.keyLoginMark}${TEXTS.passphraseSavedMark}`);

  // Loaded again, the saved passphrase is used with an empty field.
  app.setAnswer('has_server_password', true);
  await page.click('#newServerButton');
  await loadFromList(app, record.id);
  assert.equal((await formState(page)).placeholder, TEXTS.placeholderSaved);
  await connect(app);
  assert.deepEqual(
    [connectArgs(app).password, connectArgs(app).credentialId, connectArgs(app).auth],
    ['', record.id, 'key'],
  );

  // A passphrase is not a password, and belongs to its key file: with either
  // changed, the saved one is not offered...
  await chooseMethod(page, 'password');
  app.clearCalls();
  await page.click('#connectButton');
  assert.deepEqual(await message(page), { text: TEXTS.enterPassword, type: 'error' });
  assert.deepEqual(cmds(app), []);
  await chooseMethod(page, 'key');
  await fill(page, { keyFile: `${KEY}_other` });
  await connect(app);
  assert.deepEqual([connectArgs(app).credentialId, connectArgs(app).keyFile], [null, `${KEY}_other`]);
  await fill(page, { keyFile: KEY });
  // ...and saving the server with another method removes it first.
  await chooseMethod(page, 'agent');
  app.clearCalls();
  await page.click('#saveButton');
  await untilEqual(async () => (await message(page)).text, TEXTS.saved);
  assert.deepEqual(cmds(app), ['delete_server_password']);
  const [agent] = await storedServers(app);
  assert.deepEqual([agent.auth, 'keyFile' in agent, agent.hasPassword], ['agent', false, false]);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('a double-click connects a key or agent server without a saved secret', async () => {
  const keyed = server({ host: 'key.example', auth: 'key', keyFile: KEY });
  const agent = server({ host: 'agent.example', auth: 'agent' });
  const plain = server({ host: 'plain.example' });
  const app = await openWith({ servers: [keyed, agent, plain] });
  const { page } = app;
  for (const record of [keyed, agent]) {
    app.clearCalls();
    await page.dblclick(item(record.id));
    await untilEqual(() => app.calls('start_ssh_session').length, 1);
    assert.equal(connectArgs(app).auth, record.auth);
    await page.click('#closeTerminalButton');
  }
  app.clearCalls();
  await page.dblclick(item(plain.id));
  await untilEqual(async () => (await message(page)).text, TEXTS.noSavedPassword);
  await app.flushCalls();
  assert.equal(app.calls('connect_ssh').length, 0);
  assert.deepEqual(app.errors(), []);
  await app.close();
});
