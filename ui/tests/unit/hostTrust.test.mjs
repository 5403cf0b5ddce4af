import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addressOf,
  recordTrust,
  sameAddress,
  trustFields,
  trustFor,
  trustedFingerprint,
} from '../../src/core/hostTrust.js';

const FP = 'SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8';
const at = (host, port = 22) => ({ host, port });

test('which fingerprint a record offers to which address', async (t) => {
  // [name, record, address connected to, fingerprint offered]
  const cases = [
    ['its own address', { host: 'a.example', port: 22, fingerprint: FP, fingerprintAddress: at('a.example') }, at('a.example'), FP],
    ['an old record without an address: its own host and port',
      { host: 'a.example', port: 22, fingerprint: FP }, at('a.example'), FP],
    ['an old record, another host', { host: 'a.example', port: 22, fingerprint: FP }, at('b.example'), null],
    ['an old record, another port', { host: 'a.example', port: 22, fingerprint: FP }, at('a.example', 2222), null],
    ['host names do not depend on case', { host: 'a.example', port: 22, fingerprint: FP }, at('A.EXAMPLE'), FP],
    ['IPv6 hex digits do not either', { host: 'fe80::1', port: 22, fingerprint: FP }, at('FE80::1'), FP],
    ['the recorded address counts, not the record host',
      { host: 'b.example', port: 22, fingerprint: FP, fingerprintAddress: at('a.example') }, at('b.example'), null],
    ['... which it follows', { host: 'b.example', port: 22, fingerprint: FP, fingerprintAddress: at('a.example') },
      at('a.example'), FP],
    ['an unreadable address falls back to the record\'s own',
      { host: 'a.example', port: 22, fingerprint: FP, fingerprintAddress: 'a.example:22' }, at('a.example'), FP],
    ['an address without a valid port, likewise',
      { host: 'a.example', port: 22, fingerprint: FP, fingerprintAddress: { host: 'x', port: 0 } }, at('a.example'), FP],
    ['no fingerprint', { host: 'a.example', port: 22 }, at('a.example'), null],
    ['an empty fingerprint', { host: 'a.example', port: 22, fingerprint: '' }, at('a.example'), null],
    ['no record', null, at('a.example'), null],
  ];
  for (const [name, record, address, expected] of cases) {
    await t.test(name, () => assert.equal(trustedFingerprint(recordTrust(record), address), expected));
  }
});

test('the form\'s values give the address: trimmed host, numeric port', () => {
  assert.deepEqual(addressOf({ host: ' a.example ', port: '2222', username: 'root' }), at('a.example', 2222));
  assert.equal(sameAddress(at('a.example'), null), false);
  assert.equal(sameAddress(at('a.example', 22), at('a.example', '22')), true);
});

test('a trust is stored as two added fields that other readers can ignore', () => {
  const trust = recordTrust({ host: 'a.example', port: 22, fingerprint: FP });
  assert.deepEqual(trustFields(trust), { fingerprint: FP, fingerprintAddress: at('a.example') });
  assert.deepEqual(trustFields(null), {});
  // Another kind of key keeps its own fields.
  const fields = { fingerprint: 'certificateFingerprint', address: 'certificateAddress' };
  const certificate = recordTrust({ host: 'w.example', port: 3389, certificateFingerprint: 'AA:BB', fingerprint: FP }, fields);
  assert.deepEqual(trustFields(certificate, fields), {
    certificateFingerprint: 'AA:BB',
    certificateAddress: at('w.example', 3389),
  });
});

test('trustFor picks the first candidate accepted for the address', () => {
  const a = { fingerprint: 'SHA256:a', address: at('a.example') };
  const b = { fingerprint: 'SHA256:b', address: at('b.example') };
  const b2 = { fingerprint: 'SHA256:b2', address: at('b.example') };
  assert.equal(trustFor([null, a, b, b2], at('b.example')), b);
  assert.equal(trustFor([b2, b], at('b.example')), b2);
  assert.equal(trustFor([a, null], at('c.example')), null);
});
