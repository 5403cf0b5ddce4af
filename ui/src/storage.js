// Saved servers and groups in the web view's local storage: two keys holding one JSON
// array each. Every operation reads the arrays when it runs and writes the whole array
// back; the page keeps no copy between operations, so a change made by another handler
// while a flow waited on the backend is never overwritten by a stale list.
// Pure: no DOM. Redraws go through the hooks in state.js; tests pass their own storage.
import { hooks, state } from './state.js';

export const SERVERS_KEY = 'qel-ssh-assistant.servers.v1';
export const GROUPS_KEY = 'qel-ssh-assistant.groups.v1';
export const MAX_RECORDS = 100;
export const MAX_NAME_LENGTH = 40;

let storageOverride = null;

// Tests hand in an object with getItem/setItem; null goes back to the page's localStorage.
export function setStorage(storage) {
  storageOverride = storage;
}

function storage() {
  return storageOverride ?? globalThis.localStorage;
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

export const systemOf = (server) => (server?.protocol === 'rdp' ? 'rdp' : 'ssh');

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

/**
 * Saves the form's server. values: { name, host, port, username, protocol, groupId }
 * (groupId '' or absent for ungrouped). Returns the server id.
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
  };
  if (protocol === 'ssh') {
    const fingerprint = (index >= 0 && servers[index].fingerprint) || state.knownFingerprint;
    if (fingerprint) record.fingerprint = fingerprint;
  }
  record.hasPassword = Boolean(hasPassword);
  if (values.groupId) record.groupId = String(values.groupId);

  if (index >= 0) servers[index] = record;
  else servers.unshift(record);

  state.loadedServerId = id;
  state.hasSavedPassword = Boolean(hasPassword);
  saveServers(servers);
  hooks.renderServerList();
  return id;
}

// Written into the loaded record at once, so an accepted key is kept even when the
// connection then fails for another reason.
export function recordFingerprint(fingerprint) {
  state.knownFingerprint = fingerprint;
  if (!state.loadedServerId) return;
  const servers = loadServers();
  const record = servers.find((server) => server.id === state.loadedServerId);
  if (!record) return;
  record.fingerprint = fingerprint;
  saveServers(servers);
}

export function addGroup(system, name) {
  const trimmed = String(name ?? '').trim();
  if (!trimmed) return null;
  const groups = loadGroups();
  const group = {
    id: crypto.randomUUID(),
    protocol: system === 'rdp' ? 'rdp' : 'ssh',
    name: cutName(trimmed),
    collapsed: false,
  };
  groups.push(group);
  saveGroups(groups);
  hooks.refreshGroupSelect(null);
  hooks.renderServerList();
  return group.id;
}

export function renameGroup(groupId, name) {
  const trimmed = String(name ?? '').trim();
  if (!trimmed) return;
  const groups = loadGroups();
  const group = groups.find((entry) => entry.id === groupId);
  if (group) group.name = cutName(trimmed);
  saveGroups(groups);
  hooks.refreshGroupSelect(hooks.selectedGroupId());
  hooks.renderServerList();
}

export function deleteGroup(groupId) {
  const servers = loadServers();
  for (const server of servers) {
    if (server.groupId === groupId) delete server.groupId;
  }
  saveServers(servers);
  saveGroups(loadGroups().filter((group) => group.id !== groupId));
  hooks.refreshGroupSelect(null);
  hooks.renderServerList();
}

export function toggleGroupCollapsed(groupId) {
  const groups = loadGroups();
  const group = groups.find((entry) => entry.id === groupId);
  if (!group) return;
  group.collapsed = !group.collapsed;
  saveGroups(groups);
  hooks.renderServerList();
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
  hooks.renderServerList();
  return true;
}
