// Reading the backend's refusals of an untrusted key and wording the question for
// the user. A "subject" describes one kind of key: the prefixes of its two refusals
// and its texts: SSH host keys, and the TLS certificates of Remote Desktop
// servers. Pure, so the texts are tested without a browser.

export const HOST_KEY = Object.freeze({
  prefixes: Object.freeze({
    changed: 'HOST_KEY_CHANGED:',
    'first-use': 'HOST_KEY_CONFIRM_REQUIRED:',
  }),
  questions: Object.freeze({
    changed: (fingerprint) =>
      '警告：服务器指纹与已保存记录不一致！\n\n' +
      `新指纹：${fingerprint}\n\n` +
      '服务器可能已重装，也可能存在安全风险。确认继续连接吗？',
    'first-use': (fingerprint) =>
      `首次连接此服务器，请向服务器管理员核对指纹：\n\n${fingerprint}\n\n确认指纹正确并继续连接吗？`,
  }),
  declined: '已取消连接，服务器指纹未被信任。',
  // The retry after the user's consent met yet another key. There is no second
  // question (someone may be swapping keys under the user); the key is shown so the
  // user can check it with the server's administrator.
  changedAgain: (fingerprint) => `已取消连接，服务器指纹在确认后再次变化，可能存在安全风险。新指纹：${fingerprint}`,
});

// A Remote Desktop server's TLS certificate, which the backend reads before it
// starts the client and then pins the client to.
export const RDP_CERT = Object.freeze({
  prefixes: Object.freeze({
    changed: 'RDP_CERT_CHANGED:',
    'first-use': 'RDP_CERT_CONFIRM_REQUIRED:',
  }),
  questions: Object.freeze({
    changed: (fingerprint) =>
      '警告：远程桌面服务器证书与已保存记录不一致！\n\n' +
      `新证书指纹：${fingerprint}\n\n` +
      '服务器可能已重装或更换了证书，也可能存在安全风险。确认继续连接吗？',
    'first-use': (fingerprint) =>
      `首次连接此远程桌面服务器，请向服务器管理员核对证书指纹：\n\n${fingerprint}\n\n确认指纹正确并继续连接吗？`,
  }),
  declined: '已取消连接，远程桌面服务器证书未被信任。',
  changedAgain: (fingerprint) =>
    `已取消连接，远程桌面服务器证书在确认后再次变化，可能存在安全风险。新证书指纹：${fingerprint}`,
});

export const DECLINED_MESSAGE = HOST_KEY.declined;

/**
 * { kind: 'changed' | 'first-use', fingerprint } for a refusal of the subject, else
 * null. The fingerprint is everything after the first colon, so it keeps its own
 * "SHA256:" prefix.
 */
export function parseKeyRefusal(text, subject = HOST_KEY) {
  if (typeof text !== 'string') return null;
  const kind = Object.keys(subject.prefixes).find((name) => text.startsWith(subject.prefixes[name]));
  if (!kind) return null;
  return { kind, fingerprint: text.slice(text.indexOf(':') + 1) };
}

export function keyQuestion(refusal, subject = HOST_KEY) {
  return subject.questions[refusal.kind](refusal.fingerprint);
}

// The message for a refusal met by the retry that the user's consent allowed.
export function keyChangedAgainMessage(refusal, subject = HOST_KEY) {
  return subject.changedAgain(refusal.fingerprint);
}

// The SSH host-key names the page has always used.
export const parseHostKeyError = (text) => parseKeyRefusal(text, HOST_KEY);
export const hostKeyQuestion = (refusal) => keyQuestion(refusal, HOST_KEY);
