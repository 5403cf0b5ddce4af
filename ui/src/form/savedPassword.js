// The password field and the loaded server's saved password: the field's
// placeholder and show/hide toggle, the "remember" tick and the clear button, the
// question whether a password is saved, and the rule that a saved password belongs
// to the host, port, user and system it was saved for.
import { errorText, invoke } from '../bridge.js';
import { state } from '../core/state.js';
import { listChanged } from '../core/changes.js';
import { describesRecord } from '../core/hostRules.js';
import { SERVER_LIMIT_MESSAGE, loadServers, saveServers, upsertServer, wouldOverflowServers } from '../core/storage.js';
import { el } from '../page/dom.js';
import { showFormMessage } from '../page/notices.js';

export const PLACEHOLDER = Object.freeze({
  none: '输入密码或使用已保存密码',
  checking: '正在检查已保存密码……',
  saved: '已安全保存，留空即可连接',
  failed: '输入服务器密码',
});

// Why a password to remember was not stored: the form was reset for a new server
// while the connect ran, and the record it described may be gone.
const FORM_MOVED_ON = '连接期间表单已重置，密码未保存。';

// The new-server reset still runs during a flow (deleting the loaded server needs
// it); a flow checks this after each wait before it writes through the form.
export const stillEditing = (id) => state.loadedServerId === id;

export function setPlaceholder(text) {
  el('password').placeholder = text;
}

export function setClearButtonShown(shown) {
  el('clearPasswordButton').hidden = !shown;
}

export function setPasswordVisible(visible) {
  el('password').type = visible ? 'text' : 'password';
  const toggle = el('togglePassword');
  toggle.textContent = visible ? '隐藏' : '显示';
  toggle.setAttribute('aria-label', visible ? '隐藏密码' : '显示密码');
}

export function togglePassword() {
  setPasswordVisible(el('password').type === 'password');
}

export function dropTypedPassword() {
  el('password').value = '';
}

// The form's part of "no saved password known": the state, the tick, the button
// and the placeholder.
export function forgetSavedPassword(placeholder = PLACEHOLDER.none) {
  state.hasSavedPassword = false;
  el('rememberPassword').checked = false;
  setClearButtonShown(false);
  setPlaceholder(placeholder);
}

function loadedRecord() {
  if (!state.loadedServerId) return null;
  return loadServers().find((server) => server.id === state.loadedServerId) ?? null;
}

// Whether the form still describes the loaded server whose password is saved: only
// then may that password stand in for a typed one.
export function isSameSavedServer(values) {
  if (!state.loadedServerId || !state.hasSavedPassword) return false;
  return describesRecord(loadedRecord(), values);
}

// Sets a record's saved-password mark by id (also for a flow whose form moved on).
export function markStoredPassword(id, saved) {
  const servers = loadServers();
  const stored = servers.find((server) => server.id === id);
  if (!stored || stored.hasPassword === saved) return;
  stored.hasPassword = saved;
  saveServers(servers);
  listChanged();
}

// Asks the backend whether the server has a saved password. The credential store is
// the truth; the list's mark follows it.
export async function checkSavedPassword(id) {
  let saved;
  try {
    saved = (await invoke('has_server_password', { serverId: id })) === true;
  } catch (error) {
    // An answer for a server that is no longer in the form would describe the
    // wrong server; it is dropped.
    if (!stillEditing(id)) return;
    setPlaceholder(PLACEHOLDER.failed);
    showFormMessage(errorText(error));
    return;
  }
  if (!stillEditing(id)) return;

  state.hasSavedPassword = saved;
  el('rememberPassword').checked = saved;
  setClearButtonShown(saved);
  setPlaceholder(saved ? PLACEHOLDER.saved : PLACEHOLDER.none);
  markStoredPassword(id, saved);
}

// The clear button, shown only while the loaded server has a saved password.
export async function clearSavedPassword() {
  const id = state.loadedServerId;
  if (!id) return;
  try {
    await invoke('delete_server_password', { serverId: id });
  } catch (error) {
    return showFormMessage(errorText(error));
  }
  if (stillEditing(id)) {
    forgetSavedPassword();
    dropTypedPassword();
  }
  const servers = loadServers();
  const stored = servers.find((server) => server.id === id);
  if (stored) {
    stored.hasPassword = false;
    saveServers(servers);
  }
  listChanged();
  showFormMessage('已从系统凭据管理器清除服务器密码。', 'success');
}

// A saved password belongs to the host, port, user and system it was saved for:
// when one of them changed, the old password goes before the record changes, so
// it can never be offered to another server.
export async function dropPasswordOfChangedServer(same) {
  const id = state.loadedServerId;
  if (!state.hasSavedPassword || !id || same) return;
  await invoke('delete_server_password', { serverId: id });
  markStoredPassword(id, false);
  if (!stillEditing(id)) return;
  state.hasSavedPassword = false;
  setClearButtonShown(false);
  setPlaceholder(PLACEHOLDER.none);
}

// Saves the record and its password during a connect; gives the id. formId is the
// server the form edited when the flow began. Throws an error text.
export async function rememberWhileConnecting(values, password, formId) {
  if (!stillEditing(formId)) throw FORM_MOVED_ON;
  if (wouldOverflowServers(state.loadedServerId)) throw SERVER_LIMIT_MESSAGE;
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

// After the save button stored the password.
export function showPasswordSaved() {
  setClearButtonShown(true);
  dropTypedPassword();
  setPlaceholder(PLACEHOLDER.saved);
}
