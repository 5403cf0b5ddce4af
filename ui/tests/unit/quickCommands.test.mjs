import { test } from 'node:test';
import assert from 'node:assert/strict';
import { quickCommands, quickCommandOptionText, isRiskyCommand } from '../../src/core/quickCommands.js';
import { installerAddresses } from '../../src/core/config.js';
import { decodeBase64Bytes } from '../../src/core/bytes.js';

test('thirteen quick commands with their labels, in order', () => {
  assert.deepEqual(
    quickCommands.map((entry) => quickCommandOptionText(entry)),
    [
      '⚠ QEL Panel 一键安装',
      'QEL Panel 信息',
      'QEL Panel 状态',
      '⚠ QEL Panel 重启',
      'QEL Panel 日志',
      'QEL Panel 检查',
      '⚠ 3X-UI 面板一键安装',
      '⚠ BBR 网络加速',
      '检查 BBR 状态',
      '系统信息',
      '磁盘使用',
      '内存使用',
      '清屏',
    ],
  );
});

test('installer commands run the configured HTTPS addresses', () => {
  assert.equal(quickCommands[0].command, `bash <(curl -Ls ${installerAddresses.qelPanel})`);
  assert.equal(quickCommands[6].command, `bash <(curl -Ls ${installerAddresses.threeXUi})`);
  for (const address of Object.values(installerAddresses)) assert.match(address, /^https:\/\/\S+\.sh$/);
});

test('the BBR command keeps its inner quotes and backslash-n sequences', () => {
  assert.equal(
    quickCommands[7].command,
    `bash -c 'set -e; modprobe tcp_bbr; printf "net.core.default_qdisc=fq\\nnet.ipv4.tcp_congestion_control=bbr\\n" > /etc/sysctl.d/99-qel-bbr.conf; sysctl --system; sysctl net.ipv4.tcp_congestion_control'`,
  );
  assert.ok(!quickCommands[7].command.includes('\n'));
  assert.equal(
    quickCommands[8].command,
    'sysctl net.ipv4.tcp_congestion_control net.core.default_qdisc; lsmod | grep -w tcp_bbr || true',
  );
  assert.equal(quickCommands[12].command, 'clear');
});

test('the warning mark agrees with the rule applied to each command', () => {
  for (const entry of quickCommands) {
    assert.equal(isRiskyCommand(entry.command), entry.risky === true, entry.label);
  }
});

test('Base64 output decodes to raw bytes, a split UTF-8 character included', () => {
  const bytes = Buffer.from('中文', 'utf8');
  assert.deepEqual([...decodeBase64Bytes(bytes.subarray(0, 4).toString('base64'))], [...bytes.subarray(0, 4)]);
  assert.deepEqual([...decodeBase64Bytes('AP8Q')], [0, 255, 16]);
  assert.equal(decodeBase64Bytes('').length, 0);
  assert.throws(() => decodeBase64Bytes('!!!'));
});
