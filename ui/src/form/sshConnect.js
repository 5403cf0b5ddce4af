// Connecting over SSH from the form: the connect request with the fingerprint
// trusted for the form's address, the host-key questions, remembering the password,
// and handing the session to the terminal window.
import { errorText, invoke } from '../bridge.js';
import { state } from '../core/state.js';
import { HOST_KEY } from '../core/hostKeyPrompt.js';
import { addressOf, trustedFingerprint } from '../core/hostTrust.js';
import { knownTrust, recordFingerprint } from '../core/storage.js';
import { loginFields, usesPassword } from '../core/loginMethod.js';
import { el } from '../page/dom.js';
import { showFormMessage, showSessionMessage } from '../page/notices.js';
import {
  fitTerminal,
  getTerminal,
  hideTerminalWindow,
  openTerminalWindow,
  setTerminalStatus,
} from '../terminal/terminalWindow.js';
import { connectTrustingKey } from './trustCheck.js';
import { dropTypedPassword, isSameSavedServer, rememberWhileConnecting, setPasswordVisible } from './savedPassword.js';

// A password login sends the arguments it always sent; a key or an agent adds
// its method (and the key file) after them. An agent takes no password: the
// form's values hold none for it (see readForm), and no saved one is offered.
export function requestConnect(values, fingerprint) {
  const terminal = getTerminal();
  const withPassword = usesPassword(values.auth);
  const useSaved = withPassword && !values.password && isSameSavedServer(values);
  return invoke('connect_ssh', {
    host: values.host,
    port: values.port,
    username: values.username,
    password: values.password,
    credentialId: useSaved ? state.loadedServerId : null,
    trustedFingerprint: fingerprint ?? null,
    cols: terminal.cols,
    rows: terminal.rows,
    ...loginFields(values),
  });
}

// The known fingerprint is offered only to the address it was accepted for: an
// edited host or port meets the first-use question, not the changed-key warning.
export function connectWithHostKeyCheck(values) {
  const address = addressOf(values);
  return connectTrustingKey({
    subject: HOST_KEY,
    trusted: trustedFingerprint(knownTrust(), address),
    attempt: (fingerprint) => requestConnect(values, fingerprint),
    accept: (fingerprint) => recordFingerprint(fingerprint, address),
  });
}

export async function connectSsh(values, password, formId) {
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
    if (warning) {
      // Shown where the user now looks, and kept in the form's line, which tells
      // what became of the form's "remember" once the window is closed.
      showSessionMessage(warning);
      showFormMessage(warning);
    } else {
      showFormMessage('SSH 连接成功。', 'success');
    }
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
    hideTerminalWindow();
  }
}
