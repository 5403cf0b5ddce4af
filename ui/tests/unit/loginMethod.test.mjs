// The SSH login methods as records and connect arguments carry them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TEXTS } from '../support/texts.mjs';
import { authOf, keyFileOf, loginFields, loginMark, sameLogin, validateLogin } from '../../src/core/loginMethod.js';
import { describesRecord, validateConnection } from '../../src/core/hostRules.js';

const KEY = '/home/ops/.ssh/id_rsa';

test('a record or form values read as their method; anything else is a password', () => {
  const cases = [
    [{}, 'password', ''],
    [null, 'password', ''],
    [{ auth: 'password', keyFile: KEY }, 'password', ''],
    [{ auth: 'key', keyFile: KEY }, 'key', KEY],
    [{ auth: 'key' }, 'key', ''],
    [{ auth: 'key', keyFile: 42 }, 'key', ''],
    [{ auth: 'agent', keyFile: KEY }, 'agent', ''],
    [{ auth: 'KEY', keyFile: KEY }, 'password', ''],
    [{ auth: 'kerberos' }, 'password', ''],
    // Remote Desktop logs in with its password, whatever a record says.
    [{ protocol: 'rdp', auth: 'key', keyFile: KEY }, 'password', ''],
  ];
  for (const [source, auth, keyFile] of cases) {
    assert.equal(authOf(source), auth, JSON.stringify(source));
    assert.equal(keyFileOf(source), keyFile, JSON.stringify(source));
  }
});

test('only a key or an agent adds fields, to records and to connects alike', () => {
  assert.deepEqual(loginFields({ auth: 'password', keyFile: KEY }), {});
  assert.deepEqual(loginFields({ protocol: 'rdp', auth: 'agent' }), {});
  assert.deepEqual(loginFields({ auth: 'agent', keyFile: KEY }), { auth: 'agent' });
  assert.deepEqual(Object.entries(loginFields({ auth: 'key', keyFile: KEY })), [['auth', 'key'], ['keyFile', KEY]]);
});

test('a key login needs a key file; its check comes after the address rules', () => {
  const values = { host: 'h.example', port: 22, username: 'root', protocol: 'ssh' };
  assert.equal(validateLogin({ ...values, auth: 'key', keyFile: ' ' }), TEXTS.keyFileMissing);
  assert.equal(validateConnection({ ...values, auth: 'key', keyFile: '' }), TEXTS.keyFileMissing);
  assert.equal(validateConnection({ ...values, port: 0, auth: 'key', keyFile: '' }), TEXTS.invalidPort);
  assert.equal(validateConnection({ ...values, auth: 'key', keyFile: KEY }), '');
  assert.equal(validateConnection({ ...values, auth: 'agent' }), '');
  assert.equal(validateConnection({ ...values, protocol: 'rdp', auth: 'key' }), '');
});

test('a saved secret stands in only for the same method and key file', () => {
  const record = { host: 'h.example', port: 22, username: 'root', protocol: 'ssh', auth: 'key', keyFile: KEY };
  const form = { host: 'h.example', port: 22, username: 'root', protocol: 'ssh', auth: 'key', keyFile: KEY };
  assert.equal(describesRecord(record, form), true);
  assert.equal(describesRecord(record, { ...form, keyFile: `${KEY}.old` }), false);
  assert.equal(describesRecord(record, { ...form, auth: 'password' }), false);
  assert.equal(describesRecord(record, { ...form, auth: 'agent' }), false);
  // Old form values without a method are a password login.
  const { auth, keyFile, ...oldRecord } = record;
  assert.equal(describesRecord(oldRecord, { host: 'h.example', port: 22, username: 'root', protocol: 'ssh' }), true);
  assert.equal(sameLogin({ auth: 'agent' }, { auth: 'agent', keyFile: KEY }), true);
  assert.deepEqual([auth, keyFile], ['key', KEY]);
});

test("the list's mark of each method", () => {
  const cases = [
    [{ hasPassword: false }, ''],
    [{ hasPassword: true }, TEXTS.passwordSavedMark],
    [{ hasPassword: 'yes' }, ''],
    [{ auth: 'key', hasPassword: false }, TEXTS.keyLoginMark],
    [{ auth: 'key', hasPassword: true }, TEXTS.keyLoginMark + TEXTS.passphraseSavedMark],
    [{ auth: 'agent', hasPassword: true }, TEXTS.agentLoginMark],
    [{ protocol: 'rdp', auth: 'agent', hasPassword: true }, TEXTS.passwordSavedMark],
  ];
  for (const [record, mark] of cases) assert.equal(loginMark(record), mark, JSON.stringify(record));
});
