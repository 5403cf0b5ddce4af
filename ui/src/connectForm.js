// The connection form: reading and checking its values, the two modes, saving a
// server with or without its password, and the SSH and Remote Desktop connects.
import { errorText, invoke } from './bridge.js';
import { hooks, state } from './state.js';
import {
  MAX_RECORDS,
  SERVER_LIMIT_MESSAGE,
  loadGroups,
  loadServers,
  recordFingerprint,
  saveServers,
  systemOf,
  upsertServer,
} from './storage.js';
import { fitTerminal, getTerminal, openTerminalWindow, setTerminalStatus } from './terminalWindow.js';
import { describesRecord, portFromText, validateConnection } from './hostRules.js';
import { DECLINED_MESSAGE, hostKeyQuestion, parseHostKeyError } from './hostKeyPrompt.js';
import { renderServerList } from './serverList.js';

const PLACEHOLDER = Object.freeze({
  none: '输入密码或使用已保存密码',
  checking: '正在检查已保存密码……',
  saved: '已安全保存，留空即可连接',
  failed: '输入服务器密码',
});

const MODE_TEXTS = Object.freeze({
  ssh: {
    port: 'SSH 端口',
    title: '连接服务器',
    description: '在软件内安全连接服务器。可选择使用系统凭据管理器加密保存密码。',
    button: '连接服务器',
    securityTitle: '安全连接',
    securityDescription: '密码仅在勾选后保存到系统凭据管理器；首次连接必须核对 SHA-256 指纹。',
  },
  rdp: {
    port: 'RDP 端口',
    title: 'Windows 远程桌面',
    description: '调用 Windows 自带远程桌面连接服务器，密码不会写入启动命令或 RDP 文件。',
    button: '打开远程桌面',
    securityTitle: '系统远程桌面',
    securityDescription: '使用 Windows mstsc.exe 建立连接；建议限制公网 RDP 端口的来源地址。',
  },
});

const DEFAULT_PORT = Object.freeze({ ssh: '22', rdp: '3389' });

// Why a password to remember was not stored: the form was reset for a new server
// while the connect ran, and the record it described may be gone.
const FORM_MOVED_ON = '连接期间表单已重置，密码未保存。';

const el = (id) => document.getElementById(id);

// Set while a connect flow waits on the backend: a second submit (Enter in a
// field, a double-click in the list) is ignored until it ends.
let connectInFlight = false;
// Set while a save waits on the credential store, so a second click cannot
// interleave with the first.
let saveInFlight = false;

// A save or connect flow writes the loaded server's record after its waits
// (upsertServer always writes the loaded server), so while one runs the form
// keeps its server: loading another one from the list waits for the flow's end.
function formBusy() {
  return connectInFlight || saveInFlight;
}

// The new-server reset still runs during a flow (deleting the loaded server needs
// it); a flow checks this after each wait before it writes through the form.
const stillEditing = (id) => state.loadedServerId === id;

// Sets a record's saved-password mark by id, for a flow whose form moved on.
function markStoredPassword(id, saved) {
  const servers = loadServers();
  const stored = servers.find((server) => server.id === id);
  if (!stored || stored.hasPassword === saved) return;
  stored.hasPassword = saved;
  saveServers(servers);
  renderServerList();
}

export function showFormMessage(text, type = 'error') {
  const line = el('formMessage');
  line.textContent = text;
  line.dataset.type = type;
}

export function readForm() {
  const groupValue = el('serverGroup').value;
  return {
    name: el('serverName').value.trim(),
    host: el('host').value.trim(),
    port: portFromText(el('port').value),
    username: el('username').value.trim(),
    password: el('password').value,
    rememberPassword: el('rememberPassword').checked,
    protocol: state.currentSystem,
    fullscreen: el('rdpFullscreen').checked,
    groupId: groupValue === '' ? null : groupValue,
  };
}

export { validateConnection };

function loadedRecord() {
  if (!state.loadedServerId) return null;
  return loadServers().find((server) => server.id === state.loadedServerId) ?? null;
}

export function isSameSavedServer(values) {
  if (!state.loadedServerId || !state.hasSavedPassword) return false;
  return describesRecord(loadedRecord(), values);
}

// Whether a save would add a record to a full list. upsertServer refuses that as
// well; the save asks first so that it changes nothing at all, not even the
// loaded server's saved password.
function wouldAddPastLimit() {
  if (loadedRecord()) return false;
  return loadServers().length >= MAX_RECORDS;
}

function setPlaceholder(text) {
  el('password').placeholder = text;
}

function setClearButtonShown(shown) {
  el('clearPasswordButton').hidden = !shown;
}

function setPasswordVisible(visible) {
  el('password').type = visible ? 'text' : 'password';
  const toggle = el('togglePassword');
  toggle.textContent = visible ? '隐藏' : '显示';
  toggle.setAttribute('aria-label', visible ? '隐藏密码' : '显示密码');
}

function dropTypedPassword() {
  el('password').value = '';
}

export function refreshGroupSelect(groupId = null) {
  const select = el('serverGroup');
  const options = [new Option('未分组', '')];
  for (const group of loadGroups()) {
    if (group.protocol === state.currentSystem) options.push(new Option(group.name, group.id));
  }
  select.replaceChildren(...options);
  select.value = options.some((option) => option.value === groupId && groupId) ? groupId : '';
}

export function setConnectionMode(mode, applyDefaults = true) {
  const system = mode === 'rdp' ? 'rdp' : 'ssh';
  state.currentSystem = system;
  const rdp = system === 'rdp';
  for (const [id, active] of [
    ['sshModeButton', !rdp],
    ['rdpModeButton', rdp],
  ]) {
    el(id).classList.toggle('is-active', active);
    el(id).setAttribute('aria-selected', String(active));
  }
  el('rdpFullscreenOption').hidden = !rdp;
  const texts = MODE_TEXTS[system];
  el('portLabelText').textContent = texts.port;
  el('connectionTitle').textContent = texts.title;
  el('connectionDescription').textContent = texts.description;
  el('connectButtonText').textContent = texts.button;
  el('securityTitle').textContent = texts.securityTitle;
  el('securityDescription').textContent = texts.securityDescription;
  refreshGroupSelect(null);

  if (applyDefaults) {
    el('port').value = DEFAULT_PORT[system];
    const user = el('username');
    if (rdp && user.value.trim() === 'root') user.value = 'Administrator';
    if (!rdp && user.value.trim() === 'Administrator') user.value = 'root';
  }
}

export function switchSystem(system) {
  state.currentSystem = system;
  state.batchSelection.clear();
  setConnectionMode(system, true);
  renderServerList();
}

export function startNewServer() {
  el('connectionForm').reset();
  setPasswordVisible(false);
  setConnectionMode('ssh', false);
  el('port').value = DEFAULT_PORT.ssh;
  el('username').value = 'root';
  state.loadedServerId = null;
  state.knownFingerprint = null;
  state.hasSavedPassword = false;
  el('rememberPassword').checked = false;
  setClearButtonShown(false);
  setPlaceholder(PLACEHOLDER.none);
  refreshGroupSelect(null);
  showFormMessage('', 'info');
  renderServerList();
  el('serverName').focus();
}

export async function loadServerIntoForm(record) {
  if (formBusy()) return;
  setConnectionMode(systemOf(record), false);
  state.loadedServerId = record.id;
  state.knownFingerprint = record.fingerprint ?? null;
  el('serverName').value = record.name ?? '';
  el('host').value = record.host ?? '';
  el('port').value = String(record.port ?? '');
  el('username').value = record.username ?? '';
  refreshGroupSelect(record.groupId ?? null);

  dropTypedPassword();
  state.hasSavedPassword = false;
  el('rememberPassword').checked = false;
  setClearButtonShown(false);
  setPlaceholder(PLACEHOLDER.checking);
  showFormMessage('', 'info');
  renderServerList();

  let saved;
  try {
    saved = (await invoke('has_server_password', { serverId: record.id })) === true;
  } catch (error) {
    // An answer for a server that is no longer in the form would describe the
    // wrong server; it is dropped.
    if (state.loadedServerId !== record.id) return;
    setPlaceholder(PLACEHOLDER.failed);
    showFormMessage(errorText(error));
    return;
  }
  if (state.loadedServerId !== record.id) return;

  state.hasSavedPassword = saved;
  el('rememberPassword').checked = saved;
  setClearButtonShown(saved);
  setPlaceholder(saved ? PLACEHOLDER.saved : PLACEHOLDER.none);

  // The credential store is the truth; the list's mark follows it.
  const servers = loadServers();
  const stored = servers.find((server) => server.id === record.id);
  if (stored && stored.hasPassword !== saved) {
    stored.hasPassword = saved;
    saveServers(servers);
    renderServerList();
  }
}

function togglePassword() {
  setPasswordVisible(el('password').type === 'password');
}

async function saveServer() {
  if (saveInFlight) return;
  const button = el('saveButton');
  saveInFlight = true;
  button.disabled = true;
  try {
    await saveServerSteps();
  } finally {
    saveInFlight = false;
    button.disabled = false;
  }
}

async function saveServerSteps() {
  const formId = state.loadedServerId;
  const values = readForm();
  const password = values.password;
  values.password = '';

  const problem = validateConnection(values);
  if (problem) return showFormMessage(problem);

  const same = isSameSavedServer(values);
  if (values.rememberPassword && !password && !same) {
    return showFormMessage('要保存密码，请先输入服务器密码。');
  }
  if (wouldAddPastLimit()) return showFormMessage(SERVER_LIMIT_MESSAGE);

  try {
    await dropPasswordOfChangedServer(same);
  } catch (error) {
    return showFormMessage(errorText(error));
  }
  if (!stillEditing(formId)) return;

  const id = upsertServer(values, state.hasSavedPassword);

  if (values.rememberPassword && password) {
    try {
      await invoke('save_server_password', { serverId: id, password });
    } catch (error) {
      return showFormMessage(errorText(error));
    }
    if (!stillEditing(id)) return markStoredPassword(id, true);
    state.hasSavedPassword = true;
    upsertServer(values, true);
    setClearButtonShown(true);
    dropTypedPassword();
    setPlaceholder(PLACEHOLDER.saved);
    return showFormMessage('服务器和密码已安全保存。', 'success');
  }
  showFormMessage(state.hasSavedPassword ? '服务器信息已保存，继续使用已保存密码。' : '服务器信息已保存。', 'success');
}

async function clearSavedPassword() {
  const id = state.loadedServerId;
  if (!id) return;
  try {
    await invoke('delete_server_password', { serverId: id });
  } catch (error) {
    return showFormMessage(errorText(error));
  }
  if (state.loadedServerId === id) {
    state.hasSavedPassword = false;
    el('rememberPassword').checked = false;
    setClearButtonShown(false);
    dropTypedPassword();
    setPlaceholder(PLACEHOLDER.none);
  }
  const servers = loadServers();
  const stored = servers.find((server) => server.id === id);
  if (stored) {
    stored.hasPassword = false;
    saveServers(servers);
  }
  renderServerList();
  showFormMessage('已从系统凭据管理器清除服务器密码。', 'success');
}

// A saved password belongs to the host, port, user and system it was saved for:
// when one of them changed, the old password goes before the record changes, so
// it can never be offered to another server.
async function dropPasswordOfChangedServer(same) {
  const id = state.loadedServerId;
  if (!state.hasSavedPassword || !id || same) return;
  await invoke('delete_server_password', { serverId: id });
  markStoredPassword(id, false);
  if (!stillEditing(id)) return;
  state.hasSavedPassword = false;
  setClearButtonShown(false);
  setPlaceholder(PLACEHOLDER.none);
}

// Saves the record and its password before or after a connect; gives the id.
// formId is the server the form edited when the flow began.
async function rememberWhileConnecting(values, password, formId) {
  if (!stillEditing(formId)) throw FORM_MOVED_ON;
  if (wouldAddPastLimit()) throw SERVER_LIMIT_MESSAGE;
  // Should the new password fail to save, the record must not keep claiming the
  // old server's password for the changed host.
  await dropPasswordOfChangedServer(isSameSavedServer(values));
  if (!stillEditing(formId)) throw FORM_MOVED_ON;
  const id = upsertServer(values, state.hasSavedPassword);
  await invoke('save_server_password', { serverId: id, password });
  if (stillEditing(id)) {
    state.hasSavedPassword = true;
    upsertServer(values, true);
    setClearButtonShown(true);
  } else {
    markStoredPassword(id, true);
  }
  return id;
}

export function requestConnect(values, fingerprint) {
  const terminal = getTerminal();
  const useSaved = !values.password && isSameSavedServer(values);
  return invoke('connect_ssh', {
    host: values.host,
    port: values.port,
    username: values.username,
    password: values.password,
    credentialId: useSaved ? state.loadedServerId : null,
    trustedFingerprint: fingerprint ?? null,
    cols: terminal.cols,
    rows: terminal.rows,
  });
}

export async function connectWithHostKeyCheck(values) {
  try {
    return await requestConnect(values, state.knownFingerprint);
  } catch (error) {
    const refusal = parseHostKeyError(error);
    if (!refusal) throw error;
    // Trust on first use, and a loud warning when the key changed: the user
    // decides, the page never accepts a key by itself.
    if (!window.confirm(hostKeyQuestion(refusal))) throw DECLINED_MESSAGE;
    recordFingerprint(refusal.fingerprint);
    return requestConnect(values, refusal.fingerprint);
  }
}

async function connectSsh(values, password, formId) {
  const terminal = getTerminal();
  terminal.reset();
  terminal.writeln('\x1b[36m正在建立安全 SSH 连接……\x1b[0m');
  setTerminalStatus('connecting', '正在连接');
  showFormMessage('正在连接服务器……', 'info');

  let warning = '';
  try {
    state.activeSessionId = await connectWithHostKeyCheck({ ...values, password });
    const sessionId = state.activeSessionId;

    if (values.rememberPassword && password) {
      try {
        await rememberWhileConnecting(values, password, formId);
      } catch (error) {
        warning = `SSH 已连接，但密码保存失败：${errorText(error)}`;
      }
    }

    openTerminalWindow();
    fitTerminal();
    await invoke('start_ssh_session', { sessionId });

    dropTypedPassword();
    setPasswordVisible(false);
    el('terminalTitle').textContent = `${values.username}@${values.host}:${values.port}`;
    if (warning) showFormMessage(warning);
    else showFormMessage('SSH 连接成功。', 'success');
    terminal.focus();
  } catch (error) {
    // A failed connect leaves no session behind and no window open.
    const sessionId = state.activeSessionId;
    state.activeSessionId = null;
    if (sessionId) invoke('disconnect_ssh', { sessionId }).catch(() => {});
    showFormMessage(errorText(error));
    setTerminalStatus('error', '连接失败');
    // Only hidden: the session is already gone, so the window's own close
    // (which disconnects) has nothing to do.
    el('terminalModal').hidden = true;
    document.body.classList.remove('modal-open');
  }
}

async function connectRdp(values, password, formId) {
  showFormMessage('正在打开 Windows 远程桌面……', 'info');
  try {
    let credentialId = isSameSavedServer(values) ? state.loadedServerId : null;
    if (values.rememberPassword && password) {
      credentialId = await rememberWhileConnecting(values, password, formId);
    }
    await invoke('open_rdp', {
      host: values.host,
      port: values.port,
      username: values.username,
      password,
      credentialId,
      fullscreen: values.fullscreen,
    });
    dropTypedPassword();
    setPasswordVisible(false);
    showFormMessage('Windows 远程桌面已打开。', 'success');
  } catch (error) {
    showFormMessage(errorText(error));
  }
}

async function submitForm(event) {
  event.preventDefault();
  if (connectInFlight) return;
  const values = readForm();
  const password = values.password;
  values.password = '';

  const problem = validateConnection(values);
  if (problem) return showFormMessage(problem);
  if (!password && !isSameSavedServer(values)) return showFormMessage('请输入服务器密码。');

  const button = el('connectButton');
  connectInFlight = true;
  button.disabled = true;
  try {
    const formId = state.loadedServerId;
    if (values.protocol === 'rdp') await connectRdp(values, password, formId);
    else await connectSsh(values, password, formId);
  } finally {
    connectInFlight = false;
    button.disabled = false;
    // The typed password never outlives the attempt, whatever its outcome.
    dropTypedPassword();
  }
}

export function setupConnectForm() {
  hooks.refreshGroupSelect = refreshGroupSelect;
  el('newServerButton').addEventListener('click', startNewServer);
  el('sshModeButton').addEventListener('click', () => switchSystem('ssh'));
  el('rdpModeButton').addEventListener('click', () => switchSystem('rdp'));
  el('togglePassword').addEventListener('click', togglePassword);
  el('saveButton').addEventListener('click', saveServer);
  el('clearPasswordButton').addEventListener('click', clearSavedPassword);
  el('connectionForm').addEventListener('submit', submitForm);
  setPlaceholder(PLACEHOLDER.none);
  refreshGroupSelect(null);
}
