// Saved servers and groups in the web view's local storage: two keys holding one JSON
// array each. Every operation reads the arrays when it runs and writes the whole array
// back; the page keeps no copy between operations, so a change made by another handler
// while a flow waited on the backend is never overwritten by a stale list.
// Pure: no DOM. Changes are announced through changes.js, and the page hands in its
// localStorage at start-up (tests hand in their own).
import { state } from './state.js';
import { listChanged } from './changes.js';
import { systemOf } from './hostRules.js';
import { HOST_KEY_FIELDS, addressOf, recordTrust, sameAddress, trustFields, trustFor } from './hostTrust.js';
import { loginFields } from './loginMethod.js';

export { systemOf };

export const SERVERS_KEY = 'qel-ssh-assistant.servers.v1';
export const GROUPS_KEY = 'qel-ssh-assistant.groups.v1';
export const MAX_RECORDS = 100;
export const MAX_NAME_LENGTH = 40;

let store = null;

// The Web Storage object to keep the lists in (anything with getItem and setItem):
// the page's localStorage at start-up, an in-memory one in tests.
export function setStorage(storage) {
  store = storage;
}

function storage() {
  if (!store) throw new Error('no storage for the saved servers: setStorage() first');
  return store;
}

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Unreadable text, or a value that is not an array, reads as an empty list.
function readArray(key) {
  let value;
  try {
    value = JSON.parse(storage().getItem(key) ?? '[]');
  } catch {
    return [];
  }
  return Array.isArray(value) ? value : [];
}

function writeArray(key, array) {
  storage().setItem(key, JSON.stringify(array.slice(0, MAX_RECORDS)));
}

// Names count UTF-16 code units, as the web view's text fields do. A cut never leaves
// half of a surrogate pair behind.
export function cutName(text, limit = MAX_NAME_LENGTH) {
  let cut = String(text).slice(0, limit);
  if (cut.length === limit && /[\uD800-\uDBFF]$/.test(cut)) cut = cut.slice(0, -1);
  return cut;
}

// Entries that are not objects are skipped: the list code reads fields of every entry.
export function loadServers() {
  return readArray(SERVERS_KEY).filter(isRecord).slice(0, MAX_RECORDS);
}

export function saveServers(servers) {
  writeArray(SERVERS_KEY, servers);
}

export function loadGroups() {
  return readArray(GROUPS_KEY)
    .filter(
      (group) =>
        isRecord(group) && (group.protocol === 'ssh' || group.protocol === 'rdp') && typeof group.name === 'string',
    )
    .slice(0, MAX_RECORDS);
}

export function saveGroups(groups) {
  writeArray(GROUPS_KEY, groups);
}

// Refused save of a new server when the list is full: keeping the first 100 records
// would silently drop the last one, while its saved password stayed in the credential store.
export const SERVER_LIMIT_MESSAGE = `最多只能保存 ${MAX_RECORDS} 台服务器，请先删除不再需要的服务器。`;
// Refused new group when 100 exist: the write would keep the first 100 and the new
// one would vanish without a word.
export const GROUP_LIMIT_MESSAGE = `最多只能创建 ${MAX_RECORDS} 个分组，请先删除不再需要的分组。`;

// Whether saving the server with this id (null: a new one) would add a record to
// a full list. Flows ask before they change anything at all.
export function wouldOverflowServers(id) {
  const servers = loadServers();
  if (id && servers.some((server) => server.id === id)) return false;
  return servers.length >= MAX_RECORDS;
}

export function groupsFull() {
  return loadGroups().length >= MAX_RECORDS;
}

// The fingerprint the page knows for the form's server, with its address, or null;
// only one of the given system ("ssh" host key or "rdp" certificate).
export function knownTrust(system = 'ssh') {
  if (!state.knownFingerprint || (state.knownFingerprintSystem ?? 'ssh') !== system) return null;
  return { fingerprint: state.knownFingerprint, address: state.knownFingerprintAddress };
}

/**
 * Saves the form's server. values: { name, host, port, username, protocol, groupId,
 * auth, keyFile } (groupId '' or absent for ungrouped; auth absent for a password
 * login). Returns the server id.
 * Throws SERVER_LIMIT_MESSAGE (a string, like a backend error text) when a new server
 * would not fit.
 */
export function upsertServer(values, hasPassword = state.hasSavedPassword) {
  const servers = loadServers();
  const id = state.loadedServerId ?? crypto.randomUUID();
  const index = servers.findIndex((server) => server.id === id);
  if (index < 0 && servers.length >= MAX_RECORDS) throw SERVER_LIMIT_MESSAGE;

  const protocol = values.protocol === 'rdp' ? 'rdp' : 'ssh';
  const record = {
    id,
    name: cutName(String(values.name ?? '').trim()),
    host: String(values.host ?? '').trim(),
    port: Number(values.port),
    username: String(values.username ?? '').trim(),
    protocol,
    ...loginFields({ ...values, protocol }),
  };
  // The fingerprint accepted for the record's (possibly new) address: the one just
  // accepted, else the stored one. Failing both, the stored one stays with the
  // address it was accepted for, where it does no harm and applies again should
  // the record return there. Windows records keep their server certificate's
  // fingerprint in the same fields; a record moved to the other system keeps none,
  // as a host key and a certificate never stand for each other.
  const stored = index >= 0 && systemOf(servers[index]) === protocol ? recordTrust(servers[index]) : null;
  const known = knownTrust(protocol);
  const trust = trustFor([known, stored], addressOf(record)) ?? stored ?? known;
  Object.assign(record, trustFields(trust, HOST_KEY_FIELDS));
  record.hasPassword = Boolean(hasPassword);
  if (values.groupId) record.groupId = String(values.groupId);

  if (index >= 0) servers[index] = record;
  else servers.unshift(record);

  state.loadedServerId = id;
  state.hasSavedPassword = Boolean(hasPassword);
  saveServers(servers);
  listChanged();
  return id;
}

/**
 * Remembers a fingerprint the user accepted for an address ({ host, port }) of a
 * system ("ssh" host key, "rdp" certificate).
 * It goes into the loaded record at once when the record is for that address, so an
 * accepted key is kept even when the connection then fails for another reason.
 * A record whose host or port the form has changed keeps its own until it is saved:
 * the accepted key belongs to the new address, and the old server's key must not
 * be overwritten by it.
 */
export function recordFingerprint(fingerprint, address, system = 'ssh') {
  state.knownFingerprint = fingerprint;
  state.knownFingerprintAddress = address ? { host: address.host, port: address.port } : null;
  state.knownFingerprintSystem = system;
  if (!state.loadedServerId || !address) return;
  const servers = loadServers();
  const record = servers.find((server) => server.id === state.loadedServerId);
  if (!record || systemOf(record) !== system || !sameAddress(addressOf(record), address)) return;
  Object.assign(record, trustFields({ fingerprint, address }, HOST_KEY_FIELDS));
  saveServers(servers);
}

// Throws GROUP_LIMIT_MESSAGE (a string, like a backend error text) when 100 groups exist.
export function addGroup(system, name) {
  const trimmed = String(name ?? '').trim();
  if (!trimmed) return null;
  const groups = loadGroups();
  if (groups.length >= MAX_RECORDS) throw GROUP_LIMIT_MESSAGE;
  const group = {
    id: crypto.randomUUID(),
    protocol: system === 'rdp' ? 'rdp' : 'ssh',
    name: cutName(trimmed),
    collapsed: false,
  };
  groups.push(group);
  saveGroups(groups);
  listChanged({ groups: 'reset' });
  return group.id;
}

export function renameGroup(groupId, name) {
  const trimmed = String(name ?? '').trim();
  if (!trimmed) return;
  const groups = loadGroups();
  const group = groups.find((entry) => entry.id === groupId);
  if (group) group.name = cutName(trimmed);
  saveGroups(groups);
  listChanged({ groups: 'keep' });
}

export function deleteGroup(groupId) {
  const servers = loadServers();
  for (const server of servers) {
    if (server.groupId === groupId) delete server.groupId;
  }
  saveServers(servers);
  saveGroups(loadGroups().filter((group) => group.id !== groupId));
  listChanged({ groups: 'reset' });
}

export function toggleGroupCollapsed(groupId) {
  const groups = loadGroups();
  const group = groups.find((entry) => entry.id === groupId);
  if (!group) return;
  group.collapsed = !group.collapsed;
  saveGroups(groups);
  listChanged();
}

/**
 * Moves a server into a group ('' or absent: ungrouped), before another server when
 * one is given, otherwise after the last server of that group and system.
 * Returns whether anything changed; servers never move across systems.
 */
export function moveServer(serverId, targetGroupId = '', beforeServerId = null) {
  const servers = loadServers();
  const index = servers.findIndex((server) => server.id === serverId);
  if (index < 0) return false;
  const [server] = servers.splice(index, 1);
  const system = systemOf(server);
  const target = targetGroupId || '';

  if (target) {
    const group = loadGroups().find((entry) => entry.id === target);
    if (group && group.protocol !== system) return false;
    server.groupId = target;
  } else {
    delete server.groupId;
  }

  let position = beforeServerId ? servers.findIndex((entry) => entry.id === beforeServerId) : -1;
  if (position < 0) {
    position = servers.length;
    for (let i = servers.length - 1; i >= 0; i -= 1) {
      if (systemOf(servers[i]) === system && (servers[i].groupId || '') === target) {
        position = i + 1;
        break;
      }
    }
  }
  servers.splice(position, 0, server);
  saveServers(servers);
  listChanged();
  return true;
}
