// Start-up refuses what the program does not take: any argument but one
// --automation, or no display; and it shows no page without the web-process
// guard, missing or present but not loadable. It says why on standard error and
// exits with 101.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';
import { cleanUp, makeProfile, programTree, qelBinary, startDisplay } from './support/webdriver.mjs';

let display, profile;
before(async () => {
  display = await startDisplay();
  profile = await makeProfile();
});
after(() => cleanUp(() => profile?.remove(), () => display?.stop()));

function run(args, env, binary = qelBinary()) {
  return new Promise((resolve) => {
    const child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.on('exit', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stderr });
    });
  });
}

test('start-up failures end with 启动 QEL 失败 and status 101', async (t) => {
  const withDisplay = { ...process.env, ...profile.env, DISPLAY: display.display, NO_AT_BRIDGE: '1' };
  const { DISPLAY, WAYLAND_DISPLAY, ...noDisplay } = withDisplay;
  const cases = [
    { name: 'unknown switch', args: ['--bogus'], env: withDisplay, cause: '--bogus' },
    { name: 'a page address', args: ['qel://localhost/index.html'], env: withDisplay, cause: 'qel://' },
    { name: 'automation twice', args: ['--automation', '--automation'], env: withDisplay, cause: '--automation' },
    { name: 'a GTK option', args: ['--display=:0'], env: withDisplay, cause: '--display' },
    { name: 'no display', args: [], env: noDisplay, cause: 'display' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const result = await run(c.args, c.env);
      assert.equal(result.status, 101, JSON.stringify(result));
      assert.ok(result.stderr.startsWith('启动 QEL 失败: '), result.stderr);
      assert.ok(result.stderr.includes(c.cause), result.stderr);
    });
  }
});

test('no page without the web-process guard: missing, or there but not loadable', async (t) => {
  // A user start (no --automation), on a bus that is not there: nothing to hand over to.
  const env = {
    ...process.env, ...profile.env, DISPLAY: display.display, NO_AT_BRIDGE: '1',
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/qel-test-bus',
  };
  const cases = [
    { name: 'missing', guard: null, cause: 'web process guard missing: ' },
    // The engine skips a file it cannot load and starts the web process anyway.
    { name: 'not a loadable module', guard: 'not a shared object\n',
      cause: 'web process guard did not load: ' },
    { name: 'a module without the guard', guard: 'elf', cause: 'web process guard did not load: ' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const tree = await programTree({ guard: c.guard });
      try {
        const started = performance.now();
        const result = await run([], env, tree.binary);
        const ms = Math.round(performance.now() - started);
        assert.equal(result.status, 101, JSON.stringify(result));
        // Its last word (the engine may have warned about the file before).
        const last = result.stderr.trim().split('\n').pop();
        assert.ok(last.startsWith(`启动 QEL 失败: ${c.cause}${tree.guard}`), result.stderr);
        t.diagnostic(`${c.name}: ended after ${ms} ms`);
      } finally {
        await tree.remove();
      }
    });
  }
});
