// A new server, from an empty program to a working shell and back: the user fills
// the form, confirms the server's fingerprint on first use, works in the terminal
// through the command bar and the keyboard, is asked before a risky command, and
// sees the closing line when the session ends, and is told inside the window
// when there is no session left to send to.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { journey, rootSkip, screenshot, waitFor, x11 } from './support/journey.mjs';

const j = journey({ ssh: true });
const { ui } = j;

test('a new server: fingerprint on first use, shell, command bar, risky command, end', { skip: rootSkip }, async (t) => {
  await t.test('the window belongs to the installed desktop entry', async () => {
    // Desktops match a window to its entry by WM_CLASS (StartupWMClass).
    const entry = await readFile(new URL('../../packaging/com.vandremoor.ssh-assistant.desktop', import.meta.url), 'utf8');
    const wmClass = entry.match(/^StartupWMClass=(.*)$/m)[1];
    const id = (await x11(j.display, 'xdotool', ['search', '--onlyvisible', '--name', '^QEL$'])).trim();
    const prop = await x11(j.display, 'xprop', ['-id', id, 'WM_CLASS']);
    assert.match(prop, new RegExp(`"${wmClass.replace(/\./g, '\\.')}"`));
  });

  await t.test('the empty program shows the form', async () => {
    assert.equal(await ui.text('#linuxServerCount'), '0');
    assert.equal(await ui.value('#port'), '22');
    assert.equal(await ui.value('#username'), 'root');
  });

  await t.test('filling the form and connecting asks for the fingerprint', async () => {
    await ui.fill('#serverName', '测试服务器');
    await ui.fill('#host', j.peer.host);
    await ui.fill('#port', String(j.peer.port));
    await ui.fill('#username', j.peer.user);
    await ui.fill('#password', j.peer.password);
    // The password (blank, non-ASCII letters) arrived as typed.
    assert.equal(await ui.value('#password'), j.peer.password);
    await screenshot(j.display, 'connect-form');
    await ui.click('#connectButton');
    const question = await ui.waitForDialog();
    assert.equal(question,
      `首次连接此服务器，请向服务器管理员核对指纹：\n\n${j.peer.fingerprint}\n\n确认指纹正确并继续连接吗？`);
    await screenshot(j.display, 'host-key-dialog');
  });

  await t.test('accepting opens the terminal on the shell', async () => {
    await ui.accept();
    await waitFor('the terminal window', () => ui.visible('#terminalModal'));
    await ui.waitForTerminal('the shell prompt', (text) => text.includes('qel-e2e$'));
    await ui.waitForMessage('SSH 连接成功。');
    assert.equal(await ui.text('#terminalTitle'), `${j.peer.user}@${j.peer.host}:${j.peer.port}`);
    await waitFor('the connected status', async () =>
      (await ui.attribute('#connectionDot', 'data-status')) === 'connected');
    assert.equal(await ui.text('#terminalStatus'), 'SSH 连接成功');
    // The password left the field after the attempt.
    assert.equal(await ui.value('#password'), '');
  });

  await t.test('a command line prints its output', async () => {
    await ui.type('#commandInput', 'echo "command-bar-$((6*7))"\uE007');
    await ui.waitForTerminal('the command output', (text) => /^command-bar-42$/m.test(text));
    assert.equal(await ui.value('#commandInput'), '');
    await screenshot(j.display, 'terminal-output');
  });

  await t.test('keys typed into the terminal reach the shell', async () => {
    await ui.type('#terminal .xterm-helper-textarea', 'echo "typed-$((3+4))"\uE007');
    await ui.waitForTerminal('the echo of typed keys', (text) => /^typed-7$/m.test(text));
  });

  await t.test('a risky command asks first; declining sends nothing', async () => {
    const risky = 'rm -rf "$HOME/qel-e2e-scratch"; echo "risky-$((2+3))"';
    await ui.type('#commandInput', `${risky}\uE007`);
    const question = await ui.waitForDialog();
    assert.equal(question,
      `即将在远程服务器执行高风险命令：\n\n${risky}\n\n该操作可能安装、重启或修改服务器服务。确认继续吗？`);
    await ui.dismiss();
    await new Promise((r) => setTimeout(r, 600));
    assert.equal(await ui.value('#commandInput'), risky, 'the declined command stays in the input');
    assert.doesNotMatch(await ui.terminalText(), /^risky-5$/m);

    await ui.type('#commandInput', '\uE007');
    await ui.waitForDialog();
    await ui.accept();
    await ui.waitForTerminal('the confirmed command output', (text) => /^risky-5$/m.test(text));
  });

  await t.test('the session ends with the yellow closing line', async () => {
    await ui.type('#commandInput', 'exit\uE007');
    await ui.waitForTerminal('the closing line', (text) => text.includes('SSH 连接已断开'));
    assert.equal(await ui.attribute('#connectionDot', 'data-status'), 'disconnected');
    assert.equal(await ui.text('#terminalStatus'), 'SSH 连接已断开');
    const colour = await j.app.session.execute(`
      const row = [...document.querySelectorAll('#terminal .xterm-rows > div')]
        .find((r) => r.textContent.includes('SSH 连接已断开'));
      const span = [...row.querySelectorAll('span')].find((s) => s.textContent.includes('SSH'));
      return getComputedStyle(span).color;`);
    assert.equal(colour, 'rgb(196, 160, 0)', 'the closing line is yellow (xterm.js yellow)');
    assert.equal(await j.app.session.execute('return document.getElementById("sendCommandButton").disabled'), true);
  });

  await t.test('a command line after the end is answered inside the window', async () => {
    await ui.type('#commandInput', 'echo too-late\uE007');
    const said = await waitFor('the session message', async () => {
      const m = await ui.sessionMessage();
      return m.shown ? m : null;
    });
    assert.deepEqual(said, { text: '当前没有活动的 SSH 连接。', type: 'error', shown: true, onTop: true });
    // The form's line under the window keeps the form's own outcome.
    assert.deepEqual(await ui.formMessage(), { text: 'SSH 连接成功。', type: 'success' });
    await screenshot(j.display, 'terminal-session-message');
    await ui.click('#closeTerminalButton');
    await waitFor('the window to close', async () => !(await ui.visible('#terminalModal')));
  });
});
