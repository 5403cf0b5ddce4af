import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { TEXTS } from '../support/texts.mjs';
import { state } from '../../src/core/state.js';
import { onListChange } from '../../src/core/changes.js';
import {
  SERVERS_KEY,
  GROUPS_KEY,
  groupsFull,
  wouldOverflowServers,
  setStorage,
  loadServers,
  saveServers,
  loadGroups,
  saveGroups,
  upsertServer,
  recordFingerprint,
  addGroup,
  renameGroup,
  deleteGroup,
  toggleGroupCollapsed,
  moveServer,
} from '../../src/core/storage.js';

// The subset of the Web Storage interface the page uses, kept in a Map.
class MemoryStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.map.delete(key);
  }
}

let store;
// Announced changes: every one redraws the list; those with `groups` also refill the
// form's group select ('reset': no group chosen, 'keep': the current choice).
let redraws;
let selectRefills;
onListChange((change) => {
  redraws += 1;
  if (change.groups) selectRefills.push(change.groups);
});

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const stored = (key) => JSON.parse(store.getItem(key));
const ids = () => stored(SERVERS_KEY).map((server) => server.id);

function seed({ servers, groups } = {}) {
  if (servers) store.setItem(SERVERS_KEY, JSON.stringify(servers));
  if (groups) store.setItem(GROUPS_KEY, JSON.stringify(groups));
}

const server = (id, extra = {}) => ({ id, name: id, host: `${id}.example`, port: 22, username: 'root', protocol: 'ssh', hasPassword: false, ...extra });
const group = (id, protocol = 'ssh', extra = {}) => ({ id, protocol, name: id, collapsed: false, ...extra });

beforeEach(() => {
  store = new MemoryStorage();
  setStorage(store);
  Object.assign(state, {
    loadedServerId: null,
    hasSavedPassword: false,
    knownFingerprint: null,
    knownFingerprintAddress: null,
    currentSystem: 'ssh',
  });
  redraws = 0;
  selectRefills = [];
});

test('reading tolerates missing, malformed and mistyped stored text', async (t) => {
  const cases = [
    ['missing key', null, []],
    ['not JSON', '{oops', []],
    ['an object instead of an array', '{"0":{"id":"a"}}', []],
    ['a string', '"text"', []],
    ['null', 'null', []],
    ['entries that are not objects are skipped', '[null, 3, "x", [1], {"id":"a"}]', [{ id: 'a' }]],
  ];
  for (const [name, text, expected] of cases) {
    await t.test(name, () => {
      store = new MemoryStorage(text === null ? {} : { [SERVERS_KEY]: text, [GROUPS_KEY]: text });
      setStorage(store);
      assert.deepEqual(loadServers(), expected);
      assert.deepEqual(loadGroups(), []);
    });
  }
});

test('a record without protocol is kept as it is', () => {
  seed({ servers: [{ id: 'a', host: 'h', port: 22, username: 'u', hasPassword: false }] });
  assert.deepEqual(loadServers(), [{ id: 'a', host: 'h', port: 22, username: 'u', hasPassword: false }]);
});

test('groups of an unknown system or without a string name are skipped, and gone after the next write', () => {
  seed({
    groups: [group('ok'), { ...group('bad-protocol'), protocol: 'vnc' }, { ...group('number-name'), name: 42 }, group('win', 'rdp'), 'junk'],
  });
  assert.deepEqual(loadGroups().map((g) => g.id), ['ok', 'win']);
  toggleGroupCollapsed('ok');
  assert.deepEqual(stored(GROUPS_KEY).map((g) => g.id), ['ok', 'win']);
});

test('reads and writes keep at most 100 elements', () => {
  const many = Array.from({ length: 120 }, (_, i) => server(`s${i}`));
  seed({ servers: many, groups: Array.from({ length: 120 }, (_, i) => group(`g${i}`)) });
  assert.equal(loadServers().length, 100);
  assert.equal(loadServers()[99].id, 's99');
  assert.equal(loadGroups().length, 100);
  saveServers(many);
  saveGroups(many);
  assert.equal(stored(SERVERS_KEY).length, 100);
  assert.equal(stored(GROUPS_KEY).length, 100);
});

const form = (extra = {}) => ({ name: '  香港生产  ', host: 'hk.example', port: '22', username: 'root', protocol: 'ssh', groupId: '', ...extra });

test('a new server goes first with a fresh id; fields in the written order', () => {
  seed({ servers: [server('old')] });
  state.knownFingerprint = 'SHA256:accepted';
  state.knownFingerprintAddress = { host: 'hk.example', port: 22 };
  const id = upsertServer(form({ groupId: 'g1' }), true);
  assert.match(id, UUID);
  assert.deepEqual(ids(), [id, 'old']);
  const record = stored(SERVERS_KEY)[0];
  assert.deepEqual(Object.keys(record), [
    'id', 'name', 'host', 'port', 'username', 'protocol', 'fingerprint', 'fingerprintAddress', 'hasPassword', 'groupId',
  ]);
  assert.deepEqual(record, {
    id,
    name: '香港生产',
    host: 'hk.example',
    port: 22,
    username: 'root',
    protocol: 'ssh',
    fingerprint: 'SHA256:accepted',
    fingerprintAddress: { host: 'hk.example', port: 22 },
    hasPassword: true,
    groupId: 'g1',
  });
  assert.equal(state.loadedServerId, id);
  assert.equal(state.hasSavedPassword, true);
  assert.equal(redraws, 1);
});

test('saving the loaded server replaces it in place and drops fields it no longer has', () => {
  seed({ servers: [server('a'), server('b', { groupId: 'g1', extra: 'stale', fingerprint: 'SHA256:stored' }), server('c')] });
  state.loadedServerId = 'b';
  state.hasSavedPassword = true;
  upsertServer(form({ name: 'renamed', host: 'b.example' }));
  assert.deepEqual(ids(), ['a', 'b', 'c']);
  const record = stored(SERVERS_KEY)[1];
  assert.equal(record.name, 'renamed');
  assert.equal(record.fingerprint, 'SHA256:stored');
  assert.equal(record.hasPassword, true, 'the flag defaults to the current hasSavedPassword');
  assert.ok(!('groupId' in record), 'ungrouped: the field is left out');
  assert.ok(!('extra' in record));
});

test('fingerprint rules by protocol', async (t) => {
  await t.test('an rdp record leaves the fingerprint out even when it had one', () => {
    seed({ servers: [server('a', { fingerprint: 'SHA256:stored' })] });
    state.loadedServerId = 'a';
    state.knownFingerprint = 'SHA256:known';
    upsertServer(form({ protocol: 'rdp', port: 3389 }));
    assert.ok(!('fingerprint' in stored(SERVERS_KEY)[0]));
  });
  await t.test('without a stored or known fingerprint the field is left out', () => {
    upsertServer(form());
    assert.ok(!('fingerprint' in stored(SERVERS_KEY)[0]));
  });
  await t.test('a loaded record without a fingerprint takes the known one', () => {
    seed({ servers: [server('a')] });
    state.loadedServerId = 'a';
    state.knownFingerprint = 'SHA256:known';
    state.knownFingerprintAddress = { host: 'hk.example', port: 22 };
    upsertServer(form());
    assert.equal(stored(SERVERS_KEY)[0].fingerprint, 'SHA256:known');
  });
});

// A fingerprint is kept with the address it was accepted for, and a saved record
// carries the one accepted for its own address when there is one.
test('upsertServer keeps the fingerprint accepted for the saved address', async (t) => {
  const at = (host, port = 22) => ({ host, port });
  // [name, stored record fields, known fingerprint and address, form host, expected fingerprint and address]
  const cases = [
    ['unchanged address: the stored one', { fingerprint: 'SHA256:stored' }, ['SHA256:known', at('elsewhere')], 'a.example',
      ['SHA256:stored', at('a.example')]],
    ['an old record without an address counts as accepted for its own', { fingerprint: 'SHA256:old' }, [null, null], 'a.example',
      ['SHA256:old', at('a.example')]],
    ['a key accepted for the new address replaces the stored one', { fingerprint: 'SHA256:stored' }, ['SHA256:known', at('b.example')],
      'b.example', ['SHA256:known', at('b.example')]],
    ['the just accepted key wins over a stored one of the same address',
      { fingerprint: 'SHA256:stored', fingerprintAddress: at('b.example') }, ['SHA256:known', at('B.Example')], 'b.example',
      ['SHA256:known', at('B.Example')]],
    ['moved without a new key: the stored one stays with its old address', { fingerprint: 'SHA256:stored' },
      ['SHA256:known', at('c.example')], 'b.example', ['SHA256:stored', at('a.example')]],
    ['an old record moved: its address is written down before the host changes', { fingerprint: 'SHA256:old' }, [null, null],
      'b.example', ['SHA256:old', at('a.example')]],
    ['moved back: the stored one applies again', { fingerprint: 'SHA256:stored', fingerprintAddress: at('b.example') },
      [null, null], 'b.example', ['SHA256:stored', at('b.example')]],
    ['a port counts as part of the address', { fingerprint: 'SHA256:stored' }, ['SHA256:known', at('a.example', 2222)],
      'a.example', ['SHA256:stored', at('a.example')]],
  ];
  for (const [name, fields, [known, knownAddress], host, [fingerprint, address]] of cases) {
    await t.test(name, () => {
      seed({ servers: [server('a', { host: 'a.example', ...fields })] });
      Object.assign(state, { loadedServerId: 'a', knownFingerprint: known, knownFingerprintAddress: knownAddress });
      upsertServer(form({ host }));
      const record = stored(SERVERS_KEY)[0];
      assert.equal(record.host, host);
      assert.deepEqual([record.fingerprint, record.fingerprintAddress], [fingerprint, address]);
    });
  }
});

test('a 101st server is refused and nothing is written', () => {
  const full = Array.from({ length: 100 }, (_, i) => server(`s${i}`));
  seed({ servers: full });
  assert.deepEqual([wouldOverflowServers(null), wouldOverflowServers('s50'), wouldOverflowServers('gone')], [true, false, true]);
  assert.throws(() => upsertServer(form()), (error) => error === TEXTS.serverLimit);
  assert.deepEqual(ids(), full.map((s) => s.id));
  assert.equal(state.loadedServerId, null);
  // Saving one of the hundred still works.
  state.loadedServerId = 's50';
  upsertServer(form());
  assert.equal(stored(SERVERS_KEY).length, 100);
});

test('recordFingerprint sets the known fingerprint and writes the loaded record at once', () => {
  seed({ servers: [server('a'), server('b', { fingerprint: 'SHA256:old' })] });
  const bAddress = { host: 'b.example', port: 22 };
  recordFingerprint('SHA256:first', bAddress);
  assert.equal(state.knownFingerprint, 'SHA256:first');
  assert.deepEqual(state.knownFingerprintAddress, bAddress);
  assert.equal(stored(SERVERS_KEY)[1].fingerprint, 'SHA256:old', 'no server loaded: storage untouched');
  state.loadedServerId = 'b';
  recordFingerprint('SHA256:changed', bAddress);
  assert.equal(stored(SERVERS_KEY)[1].fingerprint, 'SHA256:changed');
  assert.deepEqual(stored(SERVERS_KEY)[1].fingerprintAddress, bAddress);
  assert.equal(redraws, 0);
  state.loadedServerId = 'deleted';
  recordFingerprint('SHA256:x', bAddress);
  assert.equal(state.knownFingerprint, 'SHA256:x');
});

test('a key accepted for an edited address leaves the loaded record alone until it is saved', () => {
  seed({ servers: [server('b', { fingerprint: 'SHA256:old' })] });
  state.loadedServerId = 'b';
  const before = store.getItem(SERVERS_KEY);
  for (const address of [{ host: 'moved.example', port: 22 }, { host: 'b.example', port: 2222 }]) {
    recordFingerprint('SHA256:new', address);
    assert.equal(store.getItem(SERVERS_KEY), before, JSON.stringify(address));
    assert.deepEqual([state.knownFingerprint, state.knownFingerprintAddress], ['SHA256:new', address]);
  }
  // Saved with that address, the record takes it.
  upsertServer(form({ host: 'b.example', port: 2222 }));
  assert.deepEqual(stored(SERVERS_KEY)[0].fingerprint, 'SHA256:new');
});

test('addGroup trims, cuts to 40 code units, appends and refreshes', () => {
  seed({ groups: [group('first')] });
  const id = addGroup('rdp', '  生产  ');
  assert.match(id, UUID);
  assert.deepEqual(stored(GROUPS_KEY)[1], { id, protocol: 'rdp', name: '生产', collapsed: false });
  assert.deepEqual(selectRefills, ['reset']);
  assert.equal(redraws, 1);

  addGroup('ssh', 'x'.repeat(50));
  assert.equal(stored(GROUPS_KEY)[2].name, 'x'.repeat(40));

  // A surrogate pair straddling the limit is not cut in half.
  addGroup('ssh', `${'y'.repeat(39)}😀z`);
  assert.equal(stored(GROUPS_KEY)[3].name, 'y'.repeat(39));

  assert.equal(addGroup('ssh', ' \u3000\t'), null, 'only blanks, the ideographic space included');
  assert.equal(stored(GROUPS_KEY).length, 4);
});

test('with 100 groups stored, adding one more is refused and leaves the list as it was', () => {
  const full = Array.from({ length: 100 }, (_, i) => group(`g${i}`));
  seed({ groups: full.slice(0, 99) });
  assert.equal(groupsFull(), false);
  seed({ groups: full });
  assert.equal(groupsFull(), true);
  assert.throws(() => addGroup('ssh', 'one more'), (error) => error === TEXTS.groupLimit);
  assert.deepEqual(stored(GROUPS_KEY), full);
  assert.equal(redraws, 0);
});

test('renameGroup trims and cuts, keeps the select choice; blanks do nothing', () => {
  seed({ groups: [group('a'), group('b')] });
  renameGroup('b', '  新名字  ');
  assert.equal(stored(GROUPS_KEY)[1].name, '新名字');
  assert.deepEqual(selectRefills, ['keep']);
  renameGroup('b', '   ');
  assert.equal(stored(GROUPS_KEY)[1].name, '新名字');
  assert.equal(redraws, 1);
});

test('deleteGroup makes its servers ungrouped in their previous order', () => {
  seed({
    servers: [server('a', { groupId: 'g' }), server('b'), server('c', { groupId: 'g' }), server('d', { groupId: 'other' })],
    groups: [group('g'), group('other')],
  });
  deleteGroup('g');
  assert.deepEqual(stored(SERVERS_KEY).map((s) => [s.id, s.groupId]), [['a', undefined], ['b', undefined], ['c', undefined], ['d', 'other']]);
  assert.deepEqual(stored(GROUPS_KEY).map((g) => g.id), ['other']);
  assert.deepEqual(selectRefills, ['reset']);
  assert.equal(redraws, 1);
});

test('toggleGroupCollapsed flips the flag', () => {
  seed({ groups: [group('g')] });
  toggleGroupCollapsed('g');
  assert.equal(stored(GROUPS_KEY)[0].collapsed, true);
  toggleGroupCollapsed('g');
  assert.equal(stored(GROUPS_KEY)[0].collapsed, false);
  assert.equal(redraws, 2);
});

test('moveServer positions', async (t) => {
  const layout = () => [
    server('s1'),
    server('g1a', { groupId: 'g1' }),
    server('w1', { protocol: 'rdp' }),
    server('g1b', { groupId: 'g1' }),
    server('g2a', { groupId: 'g2' }),
    server('w2', { protocol: 'rdp', groupId: 'wg' }),
    { id: 'legacy', host: 'l', port: 22, username: 'root', hasPassword: false },
  ];
  const groups = [group('g1'), group('g2'), group('wg', 'rdp')];
  const cases = [
    ['to the end of its own group, past servers of other groups and systems', ['g1a', 'g1'], ['s1', 'w1', 'g1b', 'g1a', 'g2a', 'w2', 'legacy']],
    ['into another group, after its last server', ['s1', 'g2'], ['g1a', 'w1', 'g1b', 'g2a', 's1', 'w2', 'legacy']],
    ['before a given server', ['g2a', 'g1', 'g1a'], ['s1', 'g2a', 'g1a', 'w1', 'g1b', 'w2', 'legacy']],
    ['to ungrouped: after the last ungrouped server of its system (a record without protocol counts as ssh)', ['g1a', ''], ['s1', 'w1', 'g1b', 'g2a', 'w2', 'legacy', 'g1a']],
    ['a server without protocol moves as ssh', ['legacy', 'g1'], ['s1', 'g1a', 'w1', 'g1b', 'legacy', 'g2a', 'w2']],
    ['into an empty group: at the end of the array', ['s1', 'empty'], ['g1a', 'w1', 'g1b', 'g2a', 'w2', 'legacy', 's1']],
    ['an rdp server among rdp ungrouped', ['w2', ''], ['s1', 'g1a', 'w1', 'w2', 'g1b', 'g2a', 'legacy']],
    ['a before-server that is not found falls back to the group rule', ['s1', 'g2', 'missing'], ['g1a', 'w1', 'g1b', 'g2a', 's1', 'w2', 'legacy']],
  ];
  for (const [name, args, expected] of cases) {
    await t.test(name, () => {
      seed({ servers: layout(), groups: [...groups, group('empty')] });
      assert.equal(moveServer(...args), true);
      assert.deepEqual(ids(), expected);
      const moved = stored(SERVERS_KEY).find((s) => s.id === args[0]);
      if (args[1]) assert.equal(moved.groupId, args[1]);
      else assert.ok(!('groupId' in moved));
    });
  }

  await t.test('never across systems, and not for an unknown server: nothing is written', () => {
    seed({ servers: layout(), groups });
    const before = store.getItem(SERVERS_KEY);
    redraws = 0;
    assert.equal(moveServer('s1', 'wg'), false);
    assert.equal(moveServer('w1', 'g1'), false);
    assert.equal(moveServer('legacy', 'wg'), false);
    assert.equal(moveServer('nobody', 'g1'), false);
    assert.equal(store.getItem(SERVERS_KEY), before);
    assert.equal(redraws, 0);
  });

  await t.test('a target id that names no group is set all the same', () => {
    seed({ servers: layout(), groups });
    assert.equal(moveServer('s1', 'ghost'), true);
    assert.equal(stored(SERVERS_KEY).at(-1).groupId, 'ghost');
  });
});

test('every operation reads storage when it runs, not a copy', () => {
  seed({ servers: [server('a')], groups: [group('g')] });
  loadServers();
  // Another handler changes storage in between.
  store.setItem(SERVERS_KEY, JSON.stringify([server('a'), server('b')]));
  moveServer('a', 'g');
  assert.deepEqual(ids(), ['b', 'a']);
  store.setItem(GROUPS_KEY, JSON.stringify([group('g'), group('h')]));
  toggleGroupCollapsed('h');
  assert.deepEqual(stored(GROUPS_KEY).map((g) => [g.id, g.collapsed]), [['g', false], ['h', true]]);
});
