// Opening a Windows server in the system's Remote Desktop client from the form.
import { errorText, invoke } from '../bridge.js';
import { state } from '../core/state.js';
import { showFormMessage } from '../page/notices.js';
import { dropTypedPassword, isSameSavedServer, rememberWhileConnecting, setPasswordVisible } from './savedPassword.js';

export async function connectRdp(values, password, formId) {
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
