// Pure rules of the connection form: host, port and user name, and the order in
// which the form checks them. No DOM here, so node's test runner can run them.
import { sameLogin, validateLogin } from './loginMethod.js';

export const MESSAGES = Object.freeze({
  host: '请输入有效的服务器 IP 地址或域名。',
  // The port message names SSH in Remote Desktop mode too.
  port: 'SSH 端口必须在 1 到 65535 之间。',
  sshUser: '用户名只能包含字母、数字、点、下划线和短横线。',
  rdpUser: '远程桌面用户名只能包含字母、数字、点、@、反斜杠、下划线和短横线。',
});

const IPV4_SHAPE = /^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$/;
const LOOSE_IPV6 = /^[0-9A-Fa-f:]+$/;
// The form users copy from a URL: an IPv6 address in square brackets. The
// backend takes the brackets off; brackets around anything else stay refused.
const BRACKETED_IPV6 = /^\[([0-9A-Fa-f:]*:[0-9A-Fa-f:]*)\]$/;
const DNS_LABEL = /^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/;
const SSH_USER = /^[A-Za-z0-9._-]{1,32}$/;
const RDP_USER = /^[A-Za-z0-9._@\\-]{1,128}$/;

// The record's system: anything but "rdp" (a missing protocol too) is an SSH server,
// as storage counts it.
export function systemOf(record) {
  return record?.protocol === 'rdp' ? 'rdp' : 'ssh';
}

export function isValidHost(text) {
  const host = String(text ?? '').trim();
  if (host === '' || /\s/.test(host)) return false;

  // Four digit groups are an IPv4 address and nothing else: 256.1.1.1 would pass
  // as a DNS name of digit labels, but nobody means a name by it.
  const ipv4 = IPV4_SHAPE.exec(host);
  if (ipv4) return ipv4.slice(1).every((group) => Number(group) <= 255);

  if (BRACKETED_IPV6.test(host)) return true;
  if (host.includes(':')) return LOOSE_IPV6.test(host);

  if (host.length > 253) return false;
  return host.split('.').every((label) => DNS_LABEL.test(label));
}

// The form's port field as a number: an empty field counts as 0.
export function portFromText(text) {
  const trimmed = String(text ?? '').trim();
  return trimmed === '' ? 0 : Number(trimmed);
}

export function isValidPort(port) {
  return Number.isInteger(port) && port >= 1 && port <= 65535;
}

export function isValidUsername(protocol, username) {
  const name = String(username ?? '').trim();
  return protocol === 'rdp' ? RDP_USER.test(name) : SSH_USER.test(name);
}

// The first failing rule's message, or '' when the values may be used.
export function validateConnection(values) {
  if (!isValidHost(values.host)) return MESSAGES.host;
  if (!isValidPort(values.port)) return MESSAGES.port;
  if (!isValidUsername(values.protocol, values.username)) {
    return values.protocol === 'rdp' ? MESSAGES.rdpUser : MESSAGES.sshUser;
  }
  return validateLogin(values);
}

// Whether the form's values still describe the stored record whose password is
// saved: only then may that password stand in for a typed one. Name and group
// do not matter; host, port, user name, system and login method do (a saved
// key passphrase also belongs to its key file).
export function describesRecord(record, values) {
  if (!record) return false;
  return (
    record.host === values.host &&
    Number(record.port) === values.port &&
    record.username === values.username &&
    systemOf(record) === values.protocol &&
    sameLogin(record, values)
  );
}
