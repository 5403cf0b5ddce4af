import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TEXTS } from '../support/texts.mjs';
import { isRiskyCommand, riskyConfirmationText } from '../../src/core/quickCommands.js';

// [command, risky?, why]
const cases = [
  // 1. process substitution into bash
  ['bash <(curl -Ls https://x.example/i.sh)', true, 'installer'],
  ['bash<(wget -qO- https://x.example/i.sh)', true, 'no space before <('],
  ['BASH \t <(cat x)', true, 'case and tabs'],
  ['bash < (cat x)', false, '"<(" must be together'],
  // 2./3. download piped into a shell
  ['curl -fsSL https://x.example | bash', true, 'anything between curl and |'],
  ['curl https://x.example|sh', true, 'no spaces around |'],
  ['wget -qO- https://x.example | sh -s', true, 'wget'],
  ['xcurl https://x | bash', true, 'curl is only closed: what comes before does not matter'],
  ['curly https://x | bash', false, 'curl must be closed'],
  ['curl https://x\n| bash', false, 'a line break between them'],
  ['curl -o f https://x && bash f', false, 'no pipe'],
  // 4. rm -rf
  ['rm -rf /tmp/x', true, 'plain'],
  ['sudo rm -rf /tmp/x', true, 'after sudo'],
  ['RM -RF /', true, 'upper case'],
  ['rm\u3000-rf /tmp/x', true, 'ideographic space'],
  ['rm\u00a0\t-rf x', true, 'no-break space and tab'],
  ['rm -rf', true, 'at the end of the text'],
  ['rm -fr /tmp/x', false, 'other flag order'],
  ['rm -rfv /tmp/x', false, '-rf must be closed'],
  ['rm -r -f /tmp/x', false, 'separate flags'],
  ['rm-rf x', false, 'white space required'],
  ['farm -rf x', false, 'rm must be whole (word before)'],
  ['rm_x -rf', false, 'rm must be whole (word after)'],
  ['/bin/rm -rf x', true, '"/" is no word character'],
  // 5./6. disks
  ['mkfs.ext4 /dev/sdb1', true, 'mkfs then a dot'],
  ['sudo fdisk -l', true, 'fdisk'],
  ['mkfsx', false, 'mkfs must be whole'],
  ['cfdisk /dev/sda', false, 'fdisk must be whole'],
  // 7. modprobe tcp_bbr
  ['modprobe tcp_bbr', true, 'plain'],
  ['modprobe tcp_bbr2', false, 'tcp_bbr must be whole'],
  ['modprobe  -v tcp_bbr', false, 'only white space between'],
  // 8. sysctl writes
  ['sysctl --system', true, '--system'],
  ['sysctl -w net.ipv4.ip_forward=1', true, '-w'],
  ['SYSCTL\u3000-W x=1', true, 'case and ideographic space'],
  ['sysctl -p', false, '-p reads a file'],
  ['sysctl -wx', false, '-w must be closed'],
  ['sysctl net.ipv4.tcp_congestion_control', false, 'a read'],
  ['mysysctl -w', false, 'sysctl must be whole'],
  // 9. sysctl configuration files
  ['echo x > /etc/sysctl.d/10-x.conf', true, 'sysctl.d/'],
  ['cat >> /etc/sysctl.conf', true, 'sysctl.conf'],
  ['ls /etc/sysctl.d', false, 'directory itself, no slash'],
  // 10. power
  ['REBOOT', true, 'upper case'],
  ['sudo shutdown -h now', true, 'shutdown'],
  ['poweroff', true, 'poweroff'],
  ['systemctl halt', true, 'halt'],
  ['reboot;', true, 'punctuation after'],
  ['rebooted', false, 'word after'],
  ['cat /var/log/reboot_history', false, 'underscore is a word character'],
  ['halting', false, 'halt must be whole'],
  // 11. panel
  ['qel-panel restart', true, 'restart'],
  ['QEL-PANEL  update', true, 'update'],
  ['qel-panel reset-password', true, 'reset-password'],
  ['qel-panel restarted', false, 'restart must be closed'],
  ['qel-panel status', false, 'status'],
  ['qel-panel\u3000restart', true, 'ideographic space'],
  // plain commands
  ['df -h', false, 'df'],
  ['', false, 'empty'],
  ['ls -la /root', false, 'ls'],
];

test('risky-command rule', async (t) => {
  for (const [command, risky, why] of cases) {
    await t.test(`${JSON.stringify(command)} (${why})`, () => {
      assert.equal(isRiskyCommand(command), risky);
    });
  }
});

test('word characters are ASCII only: the Kelvin sign and long s are not letters', () => {
  // With Unicode case folding these would match "k"/"s" and hide a whole-word match.
  assert.equal(isRiskyCommand('\u212Areboot'), true);
  assert.equal(isRiskyCommand('reboot\u017F'), true);
  assert.equal(isRiskyCommand('\u017Fhutdown'), false);
});

test('confirmation text puts the command between two blank lines', () => {
  assert.equal(
    riskyConfirmationText('reboot'),
    TEXTS.riskyCommand('reboot'),
  );
});
