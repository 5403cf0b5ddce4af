import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TEXTS } from '../support/texts.mjs';
import {
  describesRecord,
  isValidHost,
  isValidPort,
  isValidUsername,
  portFromText,
  validateConnection,
} from '../../src/core/hostRules.js';

const label = (n, ch = 'a') => ch.repeat(n);
// A name of `total` characters made of 63-character labels and one shorter tail.
function longName(total) {
  const parts = [];
  let left = total;
  while (left > 0) {
    const take = Math.min(63, left);
    parts.push(label(take));
    left -= take + 1; // the dot that follows
  }
  const name = parts.join('.');
  assert.equal(name.length, total);
  return name;
}

test('host rule', async (t) => {
  const cases = [
    // IPv4: four digit groups are never tried as a name.
    ['192.168.1.10', true],
    ['0.0.0.0', true],
    ['255.255.255.255', true],
    ['256.1.1.1', false],
    ['1.1.1.999', false],
    ['010.0.0.1', true],
    ['1.2.3', true], // three groups: a DNS name of digit labels
    ['1.2.3.4.5', true], // five groups: likewise a name
    ['1.2.3.0256', true], // a four-digit group is no IPv4 group: a name of digit labels
    // Loose IPv6: hex digits and colons with at least one colon.
    ['fe80::1', true],
    ['::1', true],
    ['::', true],
    ['2001:DB8:0:0:0:0:0:1', true],
    [':', true],
    ['fe80::1%eth0', false],
    // In brackets, as copied from a URL: an IPv6 address only.
    ['[::1]', true],
    ['  [fe80::1]  ', true],
    ['[2001:DB8::1]', true],
    ['[::1]:22', false],
    ['[fe80::1%eth0]', false],
    ['[::ffff:1.2.3.4]', false],
    ['[127.0.0.1]', false],
    ['[localhost]', false],
    ['[abc]', false],
    ['[]', false],
    ['[[::1]]', false],
    ['[::1', false],
    ['::1]', false],
    ['[ ::1]', false],
    ['::ffff:1.2.3.4', false],
    ['host:22', false],
    // DNS names.
    ['localhost', true],
    ['example.com', true],
    ['a', true],
    ['123', true],
    ['xn--fiqs8s.cn', true],
    ['my-host.example', true],
    ['example.com.', false],
    ['.example.com', false],
    ['a..b', false],
    ['-web.example', false],
    ['web-.example', false],
    ['under_score.example', false],
    ['服务器.example', false],
    [`${label(63)}.example`, true],
    [`${label(64)}.example`, false],
    [longName(253), true],
    [longName(254), false],
    // Blanks: trimmed around, refused inside.
    ['  example.com  ', true],
    ['\texample.com\n', true],
    ['exa mple.com', false],
    ['example.com\u3000x', false],
    ['', false],
    ['   ', false],
  ];
  for (const [host, valid] of cases) {
    await t.test(JSON.stringify(host.length > 40 ? `${host.length} chars` : host), () => {
      assert.equal(isValidHost(host), valid);
    });
  }
});

test('port field: read as a number, 1 to 65535', () => {
  const cases = [
    ['', 0, false],
    ['  ', 0, false],
    ['0', 0, false],
    ['1', 1, true],
    ['22', 22, true],
    ['3389', 3389, true],
    ['65535', 65535, true],
    ['65536', 65536, false],
    ['22.5', 22.5, false],
    ['-1', -1, false],
    ['abc', NaN, false],
  ];
  for (const [text, number, valid] of cases) {
    assert.deepEqual(portFromText(text), number, text);
    assert.equal(isValidPort(portFromText(text)), valid, text);
  }
});

test('user-name rules per mode', () => {
  const cases = [
    // name, ssh, rdp
    ['root', true, true],
    ['deploy.user_1-a', true, true],
    ['Administrator', true, true],
    ['CORP\\admin', false, true],
    ['admin@corp.example', false, true],
    ['', false, false],
    ['  ', false, false],
    [' root ', true, true], // trimmed first
    ['ro ot', false, false],
    ['root!', false, false],
    ['用户', false, false],
    [label(32), true, true],
    [label(33), false, true],
    [label(128), false, true],
    [label(129), false, false],
  ];
  for (const [name, ssh, rdp] of cases) {
    assert.equal(isValidUsername('ssh', name), ssh, `ssh ${name}`);
    assert.equal(isValidUsername('rdp', name), rdp, `rdp ${name}`);
  }
});

test('validation order and messages', () => {
  const ok = { host: 'example.com', port: 22, username: 'root', protocol: 'ssh' };
  const cases = [
    [{}, ''],
    [{ host: '256.1.1.1', port: 0, username: '' }, TEXTS.invalidHost],
    [{ port: 0, username: '' }, TEXTS.invalidPort],
    [{ port: 65536 }, TEXTS.invalidPort],
    [{ port: 22.5 }, TEXTS.invalidPort],
    [{ protocol: 'rdp', port: 0 }, TEXTS.invalidPort], // the port message names SSH in both modes
    [{ username: 'CORP\\admin' }, TEXTS.invalidSshUser],
    [{ username: 'CORP\\admin', protocol: 'rdp', port: 3389 }, ''],
    [{ username: 'bad name', protocol: 'rdp' }, TEXTS.invalidRdpUser],
  ];
  for (const [change, message] of cases) {
    assert.equal(validateConnection({ ...ok, ...change }), message, JSON.stringify(change));
  }
});

test('a record is the same saved server only with host, port, user and system unchanged', () => {
  const record = { id: 'x', name: 'a', host: 'h.example', port: 22, username: 'root', groupId: 'g' };
  const form = { name: 'other', host: 'h.example', port: 22, username: 'root', protocol: 'ssh', groupId: null };
  assert.equal(describesRecord(record, form), true, 'name, group and a missing protocol do not matter');
  assert.equal(describesRecord(record, { ...form, port: 2222 }), false);
  assert.equal(describesRecord(record, { ...form, host: 'h2.example' }), false);
  assert.equal(describesRecord(record, { ...form, username: 'admin' }), false);
  assert.equal(describesRecord(record, { ...form, protocol: 'rdp' }), false);
  assert.equal(describesRecord({ ...record, protocol: 'rdp' }, { ...form, protocol: 'rdp' }), true);
  assert.equal(describesRecord(null, form), false);
});
