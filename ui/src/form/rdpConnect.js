// Opening a Windows server in the system's Remote Desktop client from the form:
// the server certificate's questions (as for SSH host keys) where the backend
// checks it, the launch, and what the client reports afterwards.
import { errorText, hostPlatform, invoke } from '../bridge.js';
import { state } from '../core/state.js';
import { RDP_CERT } from '../core/hostKeyPrompt.js';
import { addressOf, trustedFingerprint } from '../core/hostTrust.js';
import { knownTrust, recordFingerprint } from '../core/storage.js';
import { showFormMessage } from '../page/notices.js';
import { connectTrustingKey } from './trustCheck.js';
import { dropTypedPassword, isSameSavedServer, rememberWhileConnecting, setPasswordVisible } from './savedPassword.js';

function requestOpen(values, password, credentialId, fingerprint) {
  return invoke('open_rdp', {
    host: values.host,
    port: values.port,
    username: values.username,
    password,
    credentialId,
    trustedFingerprint: fingerprint ?? null,
    fullscreen: values.fullscreen,
  });
}

// On Windows the system's client (mstsc.exe) shows the server certificate to
// the user itself and the backend reads none, so there is nothing to ask or to
// record. Elsewhere the backend pins the client to a certificate the user
// confirmed, accepted for this address only, as for SSH host keys.
function openClient(values, password, credentialId) {
  if (hostPlatform() === 'Windows') return requestOpen(values, password, credentialId, null);
  const address = addressOf(values);
  return connectTrustingKey({
    subject: RDP_CERT,
    trusted: trustedFingerprint(knownTrust('rdp'), address),
    attempt: (fingerprint) => requestOpen(values, password, credentialId, fingerprint),
    accept: (fingerprint) => recordFingerprint(fingerprint, address, 'rdp'),
  });
}

export async function connectRdp(values, password, formId) {
  showFormMessage('正在打开 Windows 远程桌面……', 'info');
  try {
    let credentialId = isSameSavedServer(values) ? state.loadedServerId : null;
    if (values.rememberPassword && password) {
      credentialId = await rememberWhileConnecting(values, password, formId);
    }
    await openClient(values, password, credentialId);
    dropTypedPassword();
    setPasswordVisible(false);
    showFormMessage('Windows 远程桌面已打开。', 'success');
  } catch (error) {
    showFormMessage(errorText(error));
  }
}

// The backend follows each started client and reports on it ("rdp-status":
// { address, status: "connected" | "failed" | "ended", message }). A client
// that gave up (wrong password, unreachable server, certificate refused, the
// client missing or crashed) is told in the form's line; a session that comes
// up or ends needs no words.
export function handleRdpStatusEvent(event) {
  const payload = event?.payload ?? {};
  if (payload.status === 'failed' && typeof payload.message === 'string') {
    showFormMessage(payload.message, 'error');
  }
}
