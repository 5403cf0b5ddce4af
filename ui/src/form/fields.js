// The connection form's fields: reading them, the two modes with their texts and
// defaults, the SSH login methods, the group select, and filling the form for a
// new or a saved server.
import { hostPlatform } from '../bridge.js';
import { state } from '../core/state.js';
import { listChanged } from '../core/changes.js';
import { portFromText } from '../core/hostRules.js';
import { recordTrust } from '../core/hostTrust.js';
import { loadGroups, systemOf } from '../core/storage.js';
import { AUTH, authOf, keyFileOf, usesPassword } from '../core/loginMethod.js';
import { el } from '../page/dom.js';
import { showFormMessage } from '../page/notices.js';
import {
  PLACEHOLDER,
  checkSavedPassword,
  dropTypedPassword,
  forgetSavedPassword,
  setPasswordVisible,
} from './savedPassword.js';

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

// Where the system's Remote Desktop client is not Windows' own, the texts name
// the one that is used: FreeRDP, which also holds to the server certificate the
// user confirmed.
const RDP_TEXTS_ELSEWHERE = Object.freeze({
  description: '调用系统的远程桌面客户端 FreeRDP 连接服务器，密码不会写入启动命令或任何文件。',
  securityDescription:
    '使用系统的 FreeRDP 客户端（xfreerdp）建立连接；首次连接须核对服务器证书的 SHA-256 指纹；建议限制公网 RDP 端口的来源地址。',
});

function modeTexts(mode) {
  if (mode !== 'rdp' || hostPlatform() === 'Windows') return MODE_TEXTS[mode];
  return { ...MODE_TEXTS.rdp, ...RDP_TEXTS_ELSEWHERE };
}

const DEFAULT_PORT = Object.freeze({ ssh: '22', rdp: '3389' });

// The label of the password field: a key's passphrase may be left empty, as an
// unencrypted key has none.
const PASSWORD_LABELS = Object.freeze({ password: '服务器密码', key: '私钥口令（可留空）' });

// The login method chosen in the form; Remote Desktop logs in with the password.
function formAuth() {
  return state.currentSystem === 'rdp' ? AUTH.password : authOf({ auth: el('authMethod').value });
}

// An agent login takes nothing from the password field, so whatever it still
// holds is neither sent nor remembered.
export function readForm() {
  const groupValue = el('serverGroup').value;
  const auth = formAuth();
  const withPassword = usesPassword(auth);
  return {
    name: el('serverName').value.trim(),
    host: el('host').value.trim(),
    port: portFromText(el('port').value),
    username: el('username').value.trim(),
    password: withPassword ? el('password').value : '',
    rememberPassword: withPassword && el('rememberPassword').checked,
    protocol: state.currentSystem,
    auth,
    keyFile: auth === AUTH.key ? el('keyFile').value.trim() : '',
    fullscreen: el('rdpFullscreen').checked,
    groupId: groupValue === '' ? null : groupValue,
  };
}

// Shows the fields of the chosen login method: the method itself in SSH mode
// only, the key file for a key, the password field (as the key's passphrase for
// a key) and its "remember" tick unless an agent signs.
export function showLoginMethod() {
  const auth = formAuth();
  el('authOption').hidden = state.currentSystem === 'rdp';
  el('keyFileOption').hidden = auth !== AUTH.key;
  el('passwordOption').hidden = !usesPassword(auth);
  el('rememberOption').hidden = !usesPassword(auth);
  el('passwordLabelText').textContent = PASSWORD_LABELS[auth] ?? PASSWORD_LABELS.password;
}

export function selectedGroupId() {
  return el('serverGroup').value || null;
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
  const texts = modeTexts(system);
  el('portLabelText').textContent = texts.port;
  el('connectionTitle').textContent = texts.title;
  el('connectionDescription').textContent = texts.description;
  el('connectButtonText').textContent = texts.button;
  el('securityTitle').textContent = texts.securityTitle;
  el('securityDescription').textContent = texts.securityDescription;
  showLoginMethod();
  refreshGroupSelect(null);

  if (applyDefaults) {
    el('port').value = DEFAULT_PORT[system];
    const user = el('username');
    if (rdp && user.value.trim() === 'root') user.value = 'Administrator';
    if (!rdp && user.value.trim() === 'Administrator') user.value = 'root';
  }
}

// The form's mode and the list's tab are one choice.
export function switchSystem(system) {
  state.currentSystem = system;
  state.batchSelection.clear();
  setConnectionMode(system, true);
  listChanged();
}

export function startNewServer() {
  el('connectionForm').reset();
  setPasswordVisible(false);
  setConnectionMode('ssh', false);
  el('port').value = DEFAULT_PORT.ssh;
  el('username').value = 'root';
  state.loadedServerId = null;
  state.knownFingerprint = null;
  state.knownFingerprintAddress = null;
  state.knownFingerprintSystem = null;
  forgetSavedPassword(PLACEHOLDER.none);
  refreshGroupSelect(null);
  showFormMessage('', 'info');
  listChanged();
  el('serverName').focus();
}

export async function loadServerIntoForm(record) {
  // A save or connect flow writes the loaded server's record after its waits, so
  // while one runs the form keeps its server.
  if (state.saving || state.connecting) return;
  el('authMethod').value = authOf(record);
  el('keyFile').value = keyFileOf(record);
  setConnectionMode(systemOf(record), false);
  state.loadedServerId = record.id;
  const trust = recordTrust(record);
  state.knownFingerprint = trust?.fingerprint ?? null;
  state.knownFingerprintAddress = trust?.address ?? null;
  state.knownFingerprintSystem = systemOf(record);
  el('serverName').value = record.name ?? '';
  el('host').value = record.host ?? '';
  el('port').value = String(record.port ?? '');
  el('username').value = record.username ?? '';
  refreshGroupSelect(record.groupId ?? null);

  dropTypedPassword();
  forgetSavedPassword(PLACEHOLDER.checking);
  showFormMessage('', 'info');
  listChanged();
  await checkSavedPassword(record.id);
}
