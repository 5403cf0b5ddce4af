// The save button: stores the form's server, with its password when "remember" is
// ticked and one is typed.
import { errorText, invoke } from '../bridge.js';
import { state } from '../core/state.js';
import { validateConnection } from '../core/hostRules.js';
import { SERVER_LIMIT_MESSAGE, upsertServer, wouldOverflowServers } from '../core/storage.js';
import { el } from '../page/dom.js';
import { showFormMessage } from '../page/notices.js';
import { readForm } from './fields.js';
import {
  dropPasswordOfChangedServer,
  isSameSavedServer,
  markStoredPassword,
  showPasswordSaved,
  stillEditing,
} from './savedPassword.js';

// One save at a time: a second click cannot interleave with a save that waits on
// the credential store.
export async function saveServer() {
  if (state.saving) return;
  const button = el('saveButton');
  state.saving = true;
  button.disabled = true;
  try {
    await saveServerSteps();
  } finally {
    state.saving = false;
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
  // Asked first, so that a refused save changes nothing at all, not even the
  // loaded server's saved password.
  if (wouldOverflowServers(state.loadedServerId)) return showFormMessage(SERVER_LIMIT_MESSAGE);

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
    showPasswordSaved();
    return showFormMessage('服务器和密码已安全保存。', 'success');
  }
  showFormMessage(state.hasSavedPassword ? '服务器信息已保存，继续使用已保存密码。' : '服务器信息已保存。', 'success');
}
