// The page library window.__qel against the real program: answers, rejections and
// the backend's own errors arrive as the page expects them, from inline and task
// commands alike; and the platform it names.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { cleanUp, launchApp, makeProfile, startDisplay, waitFor } from './support/webdriver.mjs';

let display, profile, app;
before(async () => {
  display = await startDisplay();
  profile = await makeProfile();
  app = await launchApp({ display, profile });
});
after(() => cleanUp(() => app?.quit(), () => profile?.remove(), () => display?.stop()));

test('commands answer or reject with the exact text', async (t) => {
  const cases = [
    { name: 'inline command failing', cmd: 'start_ssh_session', args: { sessionId: 'nope' },
      expect: { error: '当前没有活动连接。', isError: true } },
    { name: 'inline command answering nothing', cmd: 'disconnect_ssh', args: { sessionId: 'nope' },
      expect: { ok: null } },
    { name: 'unknown command', cmd: 'no_such_command', args: {},
      expect: { error: 'unknown command `no_such_command`', isError: true } },
    // A task command answers from a worker thread: the reply must still arrive.
    { name: 'task command with a bad argument', cmd: 'connect_ssh',
      args: { host: 'h', port: 22.5, username: 'u', password: '', cols: 80, rows: 24 },
      expect: { errorIncludes: 'port' } },
    { name: 'missing argument', cmd: 'send_ssh_input', args: { sessionId: 'x' },
      expect: { errorIncludes: 'data' } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const answer = await app.invoke(c.cmd, c.args);
      if (c.expect.errorIncludes) {
        assert.equal(typeof answer.error, 'string', JSON.stringify(answer));
        assert.ok(answer.error.includes(c.expect.errorIncludes), answer.error);
        assert.equal(answer.isError, true);
      } else {
        assert.deepEqual(answer, c.expect);
      }
    });
  }
});

// The page takes the platform from the shell; this one says Linux, for good, and
// the page shows it in its badge once start-up has ended.
test('the page library names the platform, and the page shows it', async () => {
  const platform = await app.session.execute(`
    const before = window.__qel.platform;
    try { window.__qel.platform = 'Windows'; } catch {}
    return [before, window.__qel.platform];`);
  assert.deepEqual(platform, ['Linux', 'Linux']);
  const badge = await waitFor('the platform badge', async () => {
    const text = await app.session.execute(`return document.getElementById('platformBadge').textContent`);
    return text !== '正在检测系统' && text;
  });
  assert.equal(badge, 'Linux');
});

test('many outstanding calls are each answered with their own result', async () => {
  const results = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const calls = [];
    for (let i = 0; i < 60; i++) {
      const call = i % 3 === 0 ? ['disconnect_ssh', { sessionId: 's' + i }]
        : i % 3 === 1 ? ['resize_ssh_terminal', { sessionId: 's' + i, cols: 80, rows: 24 }]
        : ['connect_ssh', { host: 'h', port: -1, username: 'u', password: 'p', cols: 1, rows: 1 }];
      calls.push(window.__qel.invoke(...call).then((v) => ['ok', v], (e) => ['error', e.message]));
    }
    Promise.all(calls).then(done);`);
  results.forEach(([kind, value], i) => {
    if (i % 3 === 0) assert.deepEqual([kind, value], ['ok', null], `call ${i}`);
    else if (i % 3 === 1) assert.deepEqual([kind, value], ['error', '当前没有活动连接。'], `call ${i}`);
    else assert.ok(kind === 'error' && value.includes('port'), `call ${i}: ${value}`);
  });
});

test('a request the page library cannot encode is rejected in the page', async () => {
  const answer = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const cyclic = {}; cyclic.self = cyclic;
    window.__qel.invoke('disconnect_ssh', cyclic).then(() => done('resolved'), (e) => done(e.name));`);
  assert.equal(answer, 'TypeError');
});

test('round trip of an inline command (figure, not a limit)', async () => {
  const perCall = await app.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    (async () => {
      for (let i = 0; i < 20; i++) await window.__qel.invoke('disconnect_ssh', { sessionId: 'w' });
      const n = 300, start = performance.now();
      for (let i = 0; i < n; i++) await window.__qel.invoke('disconnect_ssh', { sessionId: 'x' });
      done((performance.now() - start) / n);
    })();`);
  console.log(`# invoke round trip: ${perCall.toFixed(3)} ms per call (sequential, 300 calls)`);
  console.log(`# start to page loaded (through WebKitWebDriver): ${app.startupMs.toFixed(0)} ms`);
});
