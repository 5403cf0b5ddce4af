// The form's submit, which the connect button, Enter in a field and a double-click
// in the list all go through: the checks common to both modes, one connect at a
// time, then the flow of the form's mode.
import { state } from '../core/state.js';
import { validateConnection } from '../core/hostRules.js';
import { needsPassword } from '../core/loginMethod.js';
import { el } from '../page/dom.js';
import { showFormMessage } from '../page/notices.js';
import { readForm } from './fields.js';
import { dropTypedPassword, isSameSavedServer } from './savedPassword.js';
import { connectRdp } from './rdpConnect.js';
import { connectSsh } from './sshConnect.js';

export async function submitForm(event) {
  event.preventDefault();
  if (state.connecting) return;
  const values = readForm();
  const password = values.password;
  values.password = '';

  const problem = validateConnection(values);
  if (problem) return showFormMessage(problem);
  // A key's passphrase may be empty, and an agent takes none.
  if (needsPassword(values.auth) && !password && !isSameSavedServer(values)) {
    return showFormMessage('请输入服务器密码。');
  }

  const button = el('connectButton');
  state.connecting = true;
  button.disabled = true;
  try {
    const formId = state.loadedServerId;
    if (values.protocol === 'rdp') await connectRdp(values, password, formId);
    else await connectSsh(values, password, formId);
  } finally {
    state.connecting = false;
    button.disabled = false;
    // The typed password never outlives the attempt, whatever its outcome.
    dropTypedPassword();
  }
}
