// Reading the backend's two host-key refusals and wording the question for the
// user. Pure, so the texts are tested without a browser.

const CHANGED = 'HOST_KEY_CHANGED:';
const FIRST_USE = 'HOST_KEY_CONFIRM_REQUIRED:';

export const DECLINED_MESSAGE = '已取消连接，服务器指纹未被信任。';

// { kind: 'changed' | 'first-use', fingerprint } for a host-key refusal, else null.
// The fingerprint is everything after the first colon, so it keeps its own
// "SHA256:" prefix.
export function parseHostKeyError(text) {
  if (typeof text !== 'string') return null;
  let kind = null;
  if (text.startsWith(CHANGED)) kind = 'changed';
  else if (text.startsWith(FIRST_USE)) kind = 'first-use';
  if (!kind) return null;
  return { kind, fingerprint: text.slice(text.indexOf(':') + 1) };
}

export function hostKeyQuestion({ kind, fingerprint }) {
  if (kind === 'changed') {
    return (
      '警告：服务器指纹与已保存记录不一致！\n\n' +
      `新指纹：${fingerprint}\n\n` +
      '服务器可能已重装，也可能存在安全风险。确认继续连接吗？'
    );
  }
  return `首次连接此服务器，请向服务器管理员核对指纹：\n\n${fingerprint}\n\n确认指纹正确并继续连接吗？`;
}
