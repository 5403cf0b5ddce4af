// How an SSH server is logged in to: with its password (the default), with a
// private key file, or through the user's SSH agent. Pure: no DOM.
//
// A record stores the method only when it is not the password, so that records
// of password servers stay exactly what they always were, and a page that knows
// nothing of keys reads any record as a password record.

export const AUTH = Object.freeze({ password: 'password', key: 'key', agent: 'agent' });

// Key-login messages shared with the backend's own check of the same rule.
export const KEY_FILE_MISSING = '请选择私钥文件。';

// The method of a record or of the form's values; anything unknown, and every
// Remote Desktop server, logs in with a password.
export function authOf(source) {
  if (source?.protocol === 'rdp') return AUTH.password;
  return source?.auth === AUTH.key || source?.auth === AUTH.agent ? source.auth : AUTH.password;
}

// The key file of a record or of the form's values: text for key login, else ''.
export function keyFileOf(source) {
  if (authOf(source) !== AUTH.key) return '';
  return typeof source.keyFile === 'string' ? source.keyFile : '';
}

// The fields of a method, in the order they are written: the record's fields, and
// what a connect adds to the password login's arguments. Nothing for a password,
// so a password record and a password login stay exactly what they always were.
export function loginFields(values) {
  const auth = authOf(values);
  if (auth === AUTH.password) return {};
  if (auth === AUTH.agent) return { auth };
  return { auth, keyFile: keyFileOf(values) };
}

// Whether a saved secret stays meaningful: a password is not a key's passphrase,
// and a passphrase belongs to the key file it was saved for.
export function sameLogin(record, values) {
  return authOf(record) === authOf(values) && keyFileOf(record) === keyFileOf(values);
}

// Whether the method takes the password field at all: an agent signs by itself.
export const usesPassword = (auth) => auth !== AUTH.agent;

// Whether connecting needs something in the password field (or a saved one): a
// key's passphrase may be empty, as an unencrypted key has none.
export const needsPassword = (auth) => auth === AUTH.password;

// The rule of the form's key file: key login cannot go without one.
export function validateLogin(values) {
  if (values.protocol === 'rdp') return '';
  return authOf(values) === AUTH.key && keyFileOf(values).trim() === '' ? KEY_FILE_MISSING : '';
}

// The mark of the method in the server list, after the address.
export function loginMark(record) {
  const auth = authOf(record);
  const saved = record?.hasPassword === true;
  if (auth === AUTH.agent) return ' · 代理登录';
  if (auth === AUTH.key) return saved ? ' · 密钥登录 · 口令已保存' : ' · 密钥登录';
  return saved ? ' · 密码已保存' : '';
}
