import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  HOST_KEY,
  hostKeyQuestion,
  keyChangedAgainMessage,
  keyQuestion,
  parseHostKeyError,
  parseKeyRefusal,
  RDP_CERT,
} from '../../src/core/hostKeyPrompt.js';

const FP = 'SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8';

test('host-key refusals are recognised by their prefix only', () => {
  assert.deepEqual(parseHostKeyError(`HOST_KEY_CONFIRM_REQUIRED:${FP}`), { kind: 'first-use', fingerprint: FP });
  assert.deepEqual(parseHostKeyError(`HOST_KEY_CHANGED:${FP}`), { kind: 'changed', fingerprint: FP });
  for (const other of ['SSH 登录失败：Authentication failed', ` HOST_KEY_CHANGED:${FP}`, 'host_key_changed:x', '', null]) {
    assert.equal(parseHostKeyError(other), null, String(other));
  }
});

test('the two questions, with blank lines around the fingerprint', () => {
  assert.equal(
    hostKeyQuestion({ kind: 'first-use', fingerprint: FP }),
    `首次连接此服务器，请向服务器管理员核对指纹：\n\n${FP}\n\n确认指纹正确并继续连接吗？`,
  );
  assert.equal(
    hostKeyQuestion({ kind: 'changed', fingerprint: FP }),
    `警告：服务器指纹与已保存记录不一致！\n\n新指纹：${FP}\n\n服务器可能已重装，也可能存在安全风险。确认继续连接吗？`,
  );
});

test('a key that changed again after consent is worded for a person, with its fingerprint', () => {
  const message = keyChangedAgainMessage(parseHostKeyError(`HOST_KEY_CHANGED:${FP}`));
  assert.equal(message, `已取消连接，服务器指纹在确认后再次变化，可能存在安全风险。新指纹：${FP}`);
  assert.doesNotMatch(message, /HOST_KEY/);
});

test('another kind of key is read and asked about by its own subject', () => {
  const certificate = {
    ...HOST_KEY,
    prefixes: { changed: 'CERT_CHANGED:', 'first-use': 'CERT_CONFIRM_REQUIRED:' },
    questions: { changed: (fp) => `changed ${fp}`, 'first-use': (fp) => `first ${fp}` },
  };
  const refusal = parseKeyRefusal('CERT_CONFIRM_REQUIRED:AA:BB', certificate);
  assert.deepEqual(refusal, { kind: 'first-use', fingerprint: 'AA:BB' });
  assert.equal(keyQuestion(refusal, certificate), 'first AA:BB');
  assert.equal(parseKeyRefusal(`HOST_KEY_CHANGED:${FP}`, certificate), null);
  assert.equal(parseHostKeyError('CERT_CHANGED:AA'), null);
});

test('Remote Desktop certificates have their own refusals and questions', () => {
  const CERT = `SHA256:${'0A:'.repeat(31)}0A`;
  assert.deepEqual(parseKeyRefusal(`RDP_CERT_CONFIRM_REQUIRED:${CERT}`, RDP_CERT), { kind: 'first-use', fingerprint: CERT });
  assert.deepEqual(parseKeyRefusal(`RDP_CERT_CHANGED:${CERT}`, RDP_CERT), { kind: 'changed', fingerprint: CERT });
  // Neither kind is taken for the other.
  assert.equal(parseKeyRefusal(`HOST_KEY_CHANGED:${CERT}`, RDP_CERT), null);
  assert.equal(parseHostKeyError(`RDP_CERT_CHANGED:${CERT}`), null);
  assert.equal(
    keyQuestion({ kind: 'first-use', fingerprint: CERT }, RDP_CERT),
    `首次连接此远程桌面服务器，请向服务器管理员核对证书指纹：\n\n${CERT}\n\n确认指纹正确并继续连接吗？`,
  );
  assert.match(keyChangedAgainMessage({ kind: 'changed', fingerprint: CERT }, RDP_CERT), new RegExp(`${CERT}$`));
});
