// The command bar's prepared commands and the rule that decides when a command line
// needs the user's confirmation. Pure: no DOM, so it runs under node --test.
import { installerAddresses } from './config.js';

export const quickCommands = Object.freeze([
  { label: 'QEL Panel 一键安装', command: `bash <(curl -Ls ${installerAddresses.qelPanel})`, risky: true },
  { label: 'QEL Panel 信息', command: 'qel-panel info' },
  { label: 'QEL Panel 状态', command: 'qel-panel status' },
  { label: 'QEL Panel 重启', command: 'qel-panel restart', risky: true },
  { label: 'QEL Panel 日志', command: 'qel-panel logs' },
  { label: 'QEL Panel 检查', command: 'qel-panel doctor' },
  { label: '3X-UI 面板一键安装', command: `bash <(curl -Ls ${installerAddresses.threeXUi})`, risky: true },
  {
    label: 'BBR 网络加速',
    command:
      "bash -c 'set -e; modprobe tcp_bbr; " +
      'printf "net.core.default_qdisc=fq\\nnet.ipv4.tcp_congestion_control=bbr\\n" > /etc/sysctl.d/99-qel-bbr.conf; ' +
      "sysctl --system; sysctl net.ipv4.tcp_congestion_control'",
    risky: true,
  },
  {
    label: '检查 BBR 状态',
    command: 'sysctl net.ipv4.tcp_congestion_control net.core.default_qdisc; lsmod | grep -w tcp_bbr || true',
  },
  { label: '系统信息', command: 'uname -a && cat /etc/os-release | head -n 6' },
  { label: '磁盘使用', command: 'df -h' },
  { label: '内存使用', command: 'free -h' },
  { label: '清屏', command: 'clear' },
]);

// Text of a quick command's option: risky entries carry a warning sign in front.
export function quickCommandOptionText(entry) {
  return entry.risky ? `⚠ ${entry.label}` : entry.label;
}

// A word character is ASCII only. The expressions run without the "u" flag on purpose:
// with "u" and "i" together, characters such as the Kelvin sign would count as letters.
const W = '[A-Za-z0-9_]';
const whole = (word) => `(?<!${W})${word}(?!${W})`;
const closed = (word) => `${word}(?!${W})`;

// Patterns that mark a command that installs, restarts or reconfigures the server.
// \s covers tabs and Unicode spaces such as the ideographic space; "." stops at line breaks.
const riskyPatterns = [
  String.raw`bash\s*<\(`,
  `${closed('curl')}.*\\|\\s*(?:bash|sh)`,
  `${closed('wget')}.*\\|\\s*(?:bash|sh)`,
  `${whole('rm')}\\s+${closed('-rf')}`,
  whole('mkfs'),
  whole('fdisk'),
  `${whole('modprobe')}\\s+${whole('tcp_bbr')}`,
  `${whole('sysctl')}\\s+${closed('(?:--system|-w)')}`,
  String.raw`/etc/sysctl(?:\.d/|\.conf)`,
  whole('(?:reboot|shutdown|poweroff|halt)'),
  `qel-panel\\s+${closed('(?:restart|update|reset-password)')}`,
].map((source) => new RegExp(source, 'i'));

export function isRiskyCommand(text) {
  const command = String(text ?? '');
  return riskyPatterns.some((pattern) => pattern.test(command));
}

export function riskyConfirmationText(command) {
  return `即将在远程服务器执行高风险命令：\n\n${command}\n\n该操作可能安装、重启或修改服务器服务。确认继续吗？`;
}
