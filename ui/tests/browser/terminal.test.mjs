// The terminal window and command bar in Chromium, with a scripted bridge: sessions are
// opened through the real connect form, output and status arrive as bridge events.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { TEXTS } from '../support/texts.mjs';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  openPage,
  closeBrowser,
  fail,
  frames,
  until,
  untilEqual,
  base64,
  defaultSessionId as SESSION,
  artifactsDir,
} from './support/harness.mjs';

after(closeBrowser);

// Opens a session the way a user does: host and password typed, form submitted.
async function connect(app, { host = '10.0.0.5' } = {}) {
  const { page } = app;
  await page.fill('#host', host);
  await page.fill('#password', 'secret');
  await page.click('#connectButton');
  await page.waitForSelector('#terminalModal:not([hidden])');
  await untilEqual(() => app.calls('start_ssh_session').length, 1);
  await frames(page, 3);
  app.clearCalls();
}

const output = (app, text, sessionId = SESSION) => app.emit('ssh-output', { session_id: sessionId, data: base64(text) });
const status = (app, value, message, sessionId = SESSION) =>
  app.emit('ssh-status', { session_id: sessionId, status: value, message });

// The text of the terminal's visible rows as the renderer last drew them, whichever
// renderer it is (the page hands its terminal to automation; WebGL leaves no text in
// the document).
const screenText = (page) => page.evaluate(() => window.__qelTerminal.drawnRows());
const rowCount = (page) => page.evaluate(() => window.__qelTerminal.size().rows);

// The terminal window's own message line as the user sees it: its text and type,
// whether it is shown, and whether it is what lies on top at its centre (inside the
// open window, not under it). The form's line is read alongside: it keeps the form's
// messages.
function sessionMessage(page) {
  return page.evaluate(() => {
    const line = document.getElementById('terminalMessage');
    const box = line.getBoundingClientRect();
    const shown = !line.hidden && box.width > 0 && box.height > 0;
    const onTop = shown && document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2) === line;
    return {
      text: line.textContent,
      type: line.dataset.type ?? null,
      shown,
      onTop,
      inWindow: document.getElementById('terminalPanel').contains(line),
      form: document.getElementById('formMessage').textContent,
    };
  });
}

const sessionError = (text, form = TEXTS.sshConnected) => ({ text, type: 'error', shown: true, onTop: true, inWindow: true, form });

async function screenHas(page, text) {
  return until(async () => (await screenText(page)).some((row) => row.includes(text)), { timeout: 3000 });
}

test('output is written only for the active session', async () => {
  const app = await openPage();
  const { page } = app;
  await output(app, 'before-connect\r\n');
  await connect(app);
  await output(app, 'stale-session\r\n', '00000000-0000-4000-8000-000000000000');
  await output(app, '你好，世界 active-output\r\n');
  // A UTF-8 character split across two events is joined by the terminal.
  const bytes = Buffer.from('分割', 'utf8');
  await app.emit('ssh-output', { session_id: SESSION, data: bytes.subarray(0, 2).toString('base64') });
  await app.emit('ssh-output', { session_id: SESSION, data: bytes.subarray(2).toString('base64') });
  assert.ok(await screenHas(page, '你好，世界 active-output'));
  assert.ok(await screenHas(page, '分割'));
  const text = (await screenText(page)).join('\n');
  assert.ok(!text.includes('stale-session'));
  assert.ok(!text.includes('before-connect'));
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('drawn output is acknowledged to the backend, only for the active session', async () => {
  const app = await openPage();
  await connect(app);
  await output(app, 'stale\r\n', '00000000-0000-4000-8000-000000000000');
  const chunk = 'x'.repeat(6000);
  for (let i = 0; i < 20; i++) await output(app, chunk);
  await output(app, '分割\r\n');
  const drawn = 20 * 6000 + Buffer.byteLength('分割\r\n');
  const acked = () => app.calls('ack_ssh_output').reduce((sum, c) => sum + c.args.bytes, 0);
  // Every byte drawn is handed back, no more: the backend lets that much more through.
  await untilEqual(acked, drawn, { what: 'the acknowledged total to reach the bytes drawn' });
  assert.ok(await screenHas(app.page, '分割'));
  const acks = app.calls('ack_ssh_output');
  assert.ok(acks.length > 0);
  assert.deepEqual([...new Set(acks.map((c) => c.args.sessionId))], [SESSION], JSON.stringify(acks));
  assert.ok(acks.every((c) => Number.isInteger(c.args.bytes) && c.args.bytes > 0), JSON.stringify(acks));
  // The stale session's bytes were not drawn; a later draw of the active session's
  // output still counts only what it drew.
  await output(app, 'tail\r\n');
  await untilEqual(acked, drawn + 6);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

// Animation frames held back in the page: callbacks wait until release().
async function holdFrames(page) {
  await page.evaluate(() => {
    const held = new Map();
    let next = 1;
    const run = window.requestAnimationFrame.bind(window);
    window.__frames = {
      release() {
        window.requestAnimationFrame = run;
        for (const callback of held.values()) run(callback);
        held.clear();
      },
    };
    window.requestAnimationFrame = (callback) => { held.set(next, callback); return next++; };
    window.cancelAnimationFrame = (id) => { held.delete(id); };
  });
  return { release: () => page.evaluate(() => window.__frames.release()) };
}

test('a lone echo is drawn without waiting for a frame; a stream of output waits for the frame', async () => {
  const app = await openPage();
  const { page } = app;
  await connect(app);
  await frames(page, 3);
  const acked = () => app.calls('ack_ssh_output').reduce((sum, c) => sum + c.args.bytes, 0);
  const held = await holdFrames(page);
  // A keystroke's echo on a quiet line: in the rows with no frame having run.
  await output(app, 'lone-echo');
  assert.ok(await screenHas(page, 'lone-echo'), 'the echo was drawn while frames were held');
  // More than a little output, and a little that follows other output at once (the
  // next task), are parsed and acknowledged but drawn with the next frame.
  await page.evaluate(([session, more, tail]) => {
    window.__qelFake.emit('ssh-output', { session_id: session, data: more });
    setTimeout(() => window.__qelFake.emit('ssh-output', { session_id: session, data: tail }), 0);
  }, [SESSION, base64('x'.repeat(300)), base64('stream-tail')]);
  await untilEqual(acked, 'lone-echo'.length + 300 + 'stream-tail'.length, { what: 'the stream to be parsed' });
  assert.ok(!(await screenText(page)).some((row) => row.includes('stream-tail')), 'the stream waited for a frame');
  await held.release();
  assert.ok(await screenHas(page, 'stream-tail'));
  assert.deepEqual(app.errors(), []);
  await app.close();
});

// Several events handed over in one task, as one batch from the backend.
const batch = (app, events) =>
  app.page.evaluate((list) => { for (const [e, p] of list) window.__qelFake.emit(e, p); }, events);

test('one batch of output is written as one piece, before a status that follows it', async () => {
  const app = await openPage();
  const { page } = app;
  await connect(app);
  await frames(page, 3);
  // An echo that the backend split over two events of one batch is still a lone
  // echo: drawn whole with no frame having run.
  const held = await holdFrames(page);
  await batch(app, [
    ['ssh-output', { session_id: SESSION, data: base64('split-') }],
    ['ssh-output', { session_id: SESSION, data: base64('echo') }],
  ]);
  assert.ok(await screenHas(page, 'split-echo'), 'both parts drawn while frames were held');
  await held.release();
  // Output and the end of the session in one batch: the output comes first.
  await batch(app, [
    ['ssh-output', { session_id: SESSION, data: base64('\r\nlast-words\r\n') }],
    ['ssh-status', { session_id: SESSION, status: 'disconnected', message: 'gone-now' }],
  ]);
  await until(async () => (await screenText(page)).some((row) => row.includes('gone-now')));
  const rows = await screenText(page);
  const words = rows.findIndex((row) => row.includes('last-words'));
  assert.ok(words >= 0 && words < rows.findIndex((row) => row.includes('gone-now')), rows.join('\n'));
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('status events: connected, then disconnected with the yellow closing line', async () => {
  const app = await openPage();
  const { page } = app;
  await connect(app);
  const dotColour = () => page.$eval('#connectionDot', (dot) => getComputedStyle(dot).backgroundColor);

  await status(app, 'connected', 'SSH 连接成功', 'other-session');
  assert.equal(await page.textContent('#terminalStatus'), '正在连接');

  await status(app, 'connected', 'SSH 连接成功');
  assert.equal(await page.textContent('#terminalStatus'), 'SSH 连接成功');
  assert.equal(await page.getAttribute('#connectionDot', 'data-status'), 'connected');
  assert.equal(await dotColour(), 'rgb(69, 208, 177)');
  assert.equal(await page.isEnabled('#sendCommandButton'), true);

  await status(app, 'disconnected', 'SSH 连接已断开');
  assert.equal(await page.textContent('#terminalStatus'), 'SSH 连接已断开');
  assert.equal(await dotColour(), 'rgb(229, 103, 103)');
  assert.equal(await page.isDisabled('#sendCommandButton'), true);
  assert.ok(await screenHas(page, 'SSH 连接已断开'));
  // The closing line is written in the terminal's yellow (palette colour 3).
  assert.equal(await page.evaluate(() => window.__qelTerminal.foregroundOf('SSH 连接已断开')), 3);
  assert.equal(await page.isVisible('#terminalModal'), true, 'the window stays open');

  // The session is over: later events are dropped, typing sends nothing.
  await output(app, 'after-end\r\n');
  await page.click('#terminal');
  await page.keyboard.type('x');
  await frames(page);
  assert.ok(!(await screenText(page)).join('\n').includes('after-end'));
  assert.deepEqual(app.calls('send_ssh_input'), []);

  // Closing the ended window only hides it.
  await page.click('#closeTerminalButton');
  await page.waitForSelector('#terminalModal', { state: 'hidden' });
  assert.deepEqual(app.calls('disconnect_ssh'), []);
  await app.close();
});

test('an error status ends the session the same way', async () => {
  const app = await openPage();
  const { page } = app;
  await connect(app);
  await status(app, 'error', '读取终端输出失败：transport read');
  assert.equal(await page.getAttribute('#connectionDot', 'data-status'), 'error');
  assert.ok(await screenHas(page, '读取终端输出失败：transport read'));
  assert.equal(await page.isDisabled('#sendCommandButton'), true);
  await page.fill('#commandInput', 'ls');
  await page.press('#commandInput', 'Enter');
  // Said inside the window the user is looking at, not under it in the form.
  assert.deepEqual(await sessionMessage(page), sessionError(TEXTS.noActiveSession));
  assert.deepEqual(app.calls('send_ssh_input'), []);

  // Closing the window takes the message along; the next session starts without it.
  await page.click('#closeTerminalButton');
  await page.waitForSelector('#terminalModal', { state: 'hidden' });
  await connect(app);
  assert.equal((await sessionMessage(page)).shown, false);
  await app.close();
});

test('keystrokes go to the session unchanged; Escape in the terminal too', async () => {
  const app = await openPage();
  const { page } = app;
  await connect(app);
  await page.click('#terminal');
  await page.keyboard.type('ls');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Escape');
  await untilEqual(() => app.calls('send_ssh_input').length, 4);
  assert.deepEqual(
    app.calls('send_ssh_input').map((call) => call.args),
    ['l', 's', '\r', '\x1b'].map((data) => ({ sessionId: SESSION, data })),
  );
  assert.equal(await page.isVisible('#terminalModal'), true, 'Escape typed into the terminal does not close');

  app.setAnswer('send_ssh_input', () => fail(TEXTS.sessionEnded));
  await page.keyboard.type('q');
  await untilEqual(async () => (await sessionMessage(page)).text, TEXTS.sessionEnded);
  assert.deepEqual(await sessionMessage(page), sessionError(TEXTS.sessionEnded));
  await app.close();
});

test('fitting leaves one row of the proposal free, never fewer than 2 rows', async () => {
  const app = await openPage();
  const { page } = app;
  await connect(app);
  const cellHeight = await page.evaluate(
    () => document.querySelector('#terminal .xterm-screen').getBoundingClientRect().height / window.__qelTerminal.size().rows,
  );
  assert.ok(cellHeight > 10, `cell height ${cellHeight}`);

  // The fit add-on measures the container: make it hold 3.5 rows, then 1.5 rows.
  for (const [proposedRows, expectedRows] of [
    [3, 2],
    [1, 2],
    [8, 7],
  ]) {
    app.clearCalls();
    await page.$eval(
      '#terminal',
      (element, height) => {
        element.style.height = `${height}px`;
        element.style.alignSelf = 'start';
      },
      Math.floor((proposedRows + 0.5) * cellHeight),
    );
    assert.ok(await until(async () => (await rowCount(page)) === expectedRows), `rows for ${proposedRows} proposed`);
    // The size observer re-fits and the backend hears the new size.
    assert.ok(await until(() => app.calls('resize_ssh_terminal').some((call) => call.args.rows === expectedRows)));
    const last = app.calls('resize_ssh_terminal').at(-1).args;
    assert.equal(last.sessionId, SESSION);
    assert.equal(last.rows, expectedRows);
  }
  await app.close();
});

test('following the output: wheel up stops it, back at the bottom or typing resumes it', async () => {
  const app = await openPage();
  const { page } = app;
  await connect(app);
  const lines = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `line-${from + i}\r\n`).join('');
  await output(app, lines(1, 150));
  assert.ok(await screenHas(page, 'line-150'));

  const box = await page.locator('#terminal').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -600);
  await frames(page, 3);
  assert.ok(!(await screenText(page)).join('\n').includes('line-150'), 'scrolled up');
  await output(app, lines(151, 160));
  await frames(page, 3);
  assert.ok(!(await screenText(page)).join('\n').includes('line-160'), 'no jump to the bottom while scrolled up');

  // The terminal scrolls a few lines per wheel event: wheel until the last line shows.
  const atBottom = await until(async () => {
    await page.mouse.wheel(0, 400);
    await frames(page, 2);
    return (await screenText(page)).join('\n').includes('line-160');
  });
  assert.ok(atBottom, 'scrolled back to the last line');
  await frames(page, 3);
  await output(app, lines(161, 170));
  assert.ok(await screenHas(page, 'line-170'), 'following again at the bottom');

  await page.mouse.wheel(0, -600);
  await frames(page, 3);
  assert.ok(!(await screenText(page)).join('\n').includes('line-170'));
  await page.click('#terminal');
  await page.keyboard.type('a');
  assert.ok(await screenHas(page, 'line-170'), 'typing scrolls to the last line');
  await output(app, lines(171, 180));
  assert.ok(await screenHas(page, 'line-180'), 'typing resumes following');
  await app.close();
});

test('quick commands fill the input; risky lines ask first and keep the text when declined', async () => {
  const app = await openPage();
  const { page } = app;
  await connect(app);
  const options = await page.$$eval('#quickCommandSelect option', (list) => list.map((o) => [o.value, o.textContent]));
  assert.equal(options.length, 14);
  assert.deepEqual(options[0], ['', '快捷命令']);
  assert.deepEqual(options[8], ['7', '⚠ BBR 网络加速']);
  assert.deepEqual(options[13], ['12', '清屏']);

  await page.selectOption('#quickCommandSelect', '7');
  const bbr = await page.inputValue('#commandInput');
  assert.match(bbr, /^bash -c 'set -e; modprobe tcp_bbr;/);
  const focus = await page.evaluate(() => {
    const input = document.activeElement;
    return [input.id, input.selectionStart, input.selectionEnd, input.value.length];
  });
  assert.deepEqual(focus, ['commandInput', bbr.length, bbr.length, bbr.length]);
  assert.deepEqual(app.calls('send_ssh_input'), [], 'choosing sends nothing');

  await page.press('#commandInput', 'Enter'); // the dialog is dismissed
  assert.equal(app.dialogs().length, 1);
  assert.equal(app.dialogs()[0].type, 'confirm');
  assert.equal(
    app.dialogs()[0].message,
    `即将在远程服务器执行高风险命令：\n\n${bbr}\n\n该操作可能安装、重启或修改服务器服务。确认继续吗？`,
  );
  assert.equal(await page.inputValue('#commandInput'), bbr);
  assert.deepEqual(app.calls('send_ssh_input'), []);

  await page.selectOption('#quickCommandSelect', '8');
  await page.press('#commandInput', 'Enter');
  await untilEqual(() => app.calls('send_ssh_input').length, 1);
  assert.equal(app.dialogs().length, 1, 'no question for a safe command');
  assert.deepEqual(app.calls('send_ssh_input')[0].args, {
    sessionId: SESSION,
    data: 'sysctl net.ipv4.tcp_congestion_control net.core.default_qdisc; lsmod | grep -w tcp_bbr || true\r',
  });
  await until(async () => (await page.inputValue('#commandInput')) === '');
  assert.equal(await page.inputValue('#quickCommandSelect'), '');
  assert.equal(await page.isEnabled('#sendCommandButton'), true);

  // Typed risky text asks too; accepted, it is sent.
  app.answerDialogs(true);
  await page.fill('#commandInput', '  REBOOT  ');
  await page.click('#sendCommandButton');
  await untilEqual(() => app.calls('send_ssh_input').length, 2);
  assert.equal(app.dialogs().length, 2);
  assert.equal(app.calls('send_ssh_input')[1].args.data, 'REBOOT\r');

  await page.selectOption('#quickCommandSelect', '12');
  await page.click('#sendCommandButton');
  await untilEqual(() => app.calls('send_ssh_input').length, 3);
  assert.equal(app.calls('send_ssh_input')[2].args.data, 'clear\r');
  await app.close();
});

test('command line: blanks send nothing; a failed send keeps the text and shows the error', async () => {
  const app = await openPage();
  const { page } = app;
  await connect(app);
  await page.fill('#commandInput', ' \u3000 ');
  await page.click('#sendCommandButton');
  await frames(page);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'commandInput');
  assert.deepEqual(app.calls('send_ssh_input'), []);

  app.setAnswer('send_ssh_input', () => fail(TEXTS.sessionGone));
  await page.fill('#commandInput', 'uptime');
  await page.press('#commandInput', 'Enter');
  await untilEqual(async () => (await sessionMessage(page)).text, TEXTS.sessionGone);
  assert.deepEqual(await sessionMessage(page), sessionError(TEXTS.sessionGone));
  assert.equal(await page.inputValue('#commandInput'), 'uptime');
  assert.equal(await page.isEnabled('#sendCommandButton'), true, 'the session is still active');

  // A line that goes through clears the message again.
  app.setAnswer('send_ssh_input', null);
  await page.press('#commandInput', 'Enter');
  await until(async () => (await page.inputValue('#commandInput')) === '');
  assert.equal((await sessionMessage(page)).shown, false);
  await app.close();
});

test('Escape in the command input closes the window and disconnects', async () => {
  const app = await openPage();
  const { page } = app;
  await connect(app);
  await page.click('#maximizeTerminalButton');
  await page.selectOption('#quickCommandSelect', '10');
  await page.press('#commandInput', 'Escape');
  await page.waitForSelector('#terminalModal', { state: 'hidden' });
  assert.deepEqual(app.calls('disconnect_ssh'), [{ cmd: 'disconnect_ssh', args: { sessionId: SESSION } }]);
  const after = await page.evaluate(() => ({
    modalOpen: document.body.classList.contains('modal-open'),
    maximized: document.getElementById('terminalModal').classList.contains('is-maximized'),
    input: document.getElementById('commandInput').value,
    select: document.getElementById('quickCommandSelect').value,
    send: document.getElementById('sendCommandButton').disabled,
    maximize: document.getElementById('maximizeTerminalButton').textContent,
    label: document.getElementById('maximizeTerminalButton').getAttribute('aria-label'),
  }));
  assert.deepEqual(after, { modalOpen: false, maximized: false, input: '', select: '', send: true, maximize: '□', label: '最大化终端' });

  // Events of the closed session are dropped.
  await status(app, 'disconnected', 'SSH 连接已断开');
  assert.notEqual(await page.textContent('#terminalStatus'), 'SSH 连接已断开');
  await app.close();
});

test('the disconnect button disconnects even when the backend refuses', async () => {
  const app = await openPage({ answers: { disconnect_ssh: () => fail('会话状态异常。') } });
  const { page } = app;
  await connect(app);
  await page.click('#disconnectButton');
  await page.waitForSelector('#terminalModal', { state: 'hidden' });
  assert.equal(app.calls('disconnect_ssh').length, 1);
  await app.close();
});

test('maximise fills the viewport, re-fits and reports the size; restore brings the frame back', async () => {
  const app = await openPage();
  const { page } = app;
  await connect(app);
  const panel = () => page.locator('#terminalPanel').boundingBox();
  const restored = await panel();
  assert.ok(restored.width <= 1040 && restored.height <= 720);

  await page.click('#maximizeTerminalButton');
  assert.equal(await page.textContent('#maximizeTerminalButton'), '❐');
  assert.equal(await page.getAttribute('#maximizeTerminalButton', 'aria-label'), '恢复终端窗口');
  assert.equal(await page.getAttribute('#maximizeTerminalButton', 'title'), '最大化终端');
  assert.deepEqual(await panel(), { x: 0, y: 0, width: 1120, height: 760 });
  const style = await page.$eval('#terminalPanel', (el) => [getComputedStyle(el).borderTopWidth, getComputedStyle(el).borderTopLeftRadius]);
  assert.deepEqual(style, ['0px', '0px']);
  assert.ok(await until(() => app.calls('resize_ssh_terminal').length > 0));
  await frames(page, 4);
  const big = app.calls('resize_ssh_terminal').at(-1).args;
  assert.equal(await rowCount(page), big.rows);
  mkdirSync(artifactsDir, { recursive: true });
  await output(app, '\x1b[32m$\x1b[0m uname -a\r\nLinux web-01 6.1.0-18-amd64 #1 SMP Debian x86_64 GNU/Linux\r\n');
  await status(app, 'connected', 'SSH 连接成功');
  await page.screenshot({ path: join(artifactsDir, 'terminal-maximized.png') });

  app.clearCalls();
  await page.click('#maximizeTerminalButton');
  assert.equal(await page.textContent('#maximizeTerminalButton'), '□');
  assert.equal(await page.getAttribute('#maximizeTerminalButton', 'aria-label'), '最大化终端');
  assert.deepEqual(await panel(), restored);
  assert.ok(await until(() => app.calls('resize_ssh_terminal').length > 0));
  const small = app.calls('resize_ssh_terminal').at(-1).args;
  assert.ok(small.cols < big.cols && small.rows < big.rows, `${JSON.stringify(small)} < ${JSON.stringify(big)}`);
  assert.equal(await rowCount(page), small.rows);
  await app.close();
});

test('unloading the page with a live session disconnects it', async () => {
  const app = await openPage();
  const { page } = app;
  await connect(app);
  await page.reload();
  await untilEqual(() => app.calls('disconnect_ssh').length, 1);
  assert.deepEqual(app.calls('disconnect_ssh')[0].args, { sessionId: SESSION });
  await app.close();
});

test('screenshots of the terminal window', async () => {
  const app = await openPage();
  const { page } = app;
  mkdirSync(artifactsDir, { recursive: true });
  await connect(app, { host: 'hk.example.com' });
  await status(app, 'connected', 'SSH 连接成功');
  await output(
    app,
    'Linux hk-web-01 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC Debian x86_64\r\n\r\n' +
      '欢迎使用香港生产服务器。\r\n' +
      'root@hk-web-01:~# df -h\r\n' +
      'Filesystem      Size  Used Avail Use% Mounted on\r\n' +
      '/dev/vda1        40G   12G   26G  32% /\r\n' +
      'root@hk-web-01:~# ',
  );
  await page.selectOption('#quickCommandSelect', '7');
  await frames(page, 3);
  await page.screenshot({ path: join(artifactsDir, 'terminal-open.png') });

  await status(app, 'disconnected', 'SSH 连接已断开');
  await frames(page, 3);
  await page.screenshot({ path: join(artifactsDir, 'terminal-ended.png') });
  assert.deepEqual(app.errors(), []);
  await app.close();
});
