import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TEXTS } from '../support/texts.mjs';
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
    TEXTS.hostKeyFirstUse(FP),
  );
  assert.equal(
    hostKeyQuestion({ kind: 'changed', fingerprint: FP }),
    TEXTS.hostKeyChanged(FP),
  );
});

test('a key that changed again after consent is worded for a person, with its fingerprint', () => {
  const message = keyChangedAgainMessage(parseHostKeyError(`HOST_KEY_CHANGED:${FP}`));
  assert.equal(message, TEXTS.hostKeyChangedAgain(FP));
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
    TEXTS.rdpCertFirstUse(CERT),
  );
  assert.equal(keyQuestion({ kind: 'changed', fingerprint: CERT }, RDP_CERT), TEXTS.rdpCertChanged(CERT));
  assert.equal(keyChangedAgainMessage({ kind: 'changed', fingerprint: CERT }, RDP_CERT), TEXTS.rdpCertChangedAgain(CERT));
  // What the form shows when the user declines.
  assert.equal(HOST_KEY.declined, TEXTS.hostKeyDeclined);
  assert.equal(RDP_CERT.declined, TEXTS.rdpCertDeclined);
});
