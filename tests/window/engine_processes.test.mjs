// The web engine's own processes. The web process shows the page and holds what
// the user types into it, a password too: it keeps its memory to itself as the
// program does (not dumpable, no core file), also the one that replaces it after
// a crash. The network process never sees a typed password.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import {
  childPids, cleanUp, launchApp, makeProfile, processRunning, programTree, startDisplay, waitFor,
} from './support/webdriver.mjs';
import { x11 } from './support/x11.mjs';

const run = promisify(execFile);
const probeBinary = process.env.QEL_PROCESS_PROBE;
const skip = probeBinary ? false : 'QEL_PROCESS_PROBE is not set (run through ctest)';

let display, profile, app;
// WebDriver loses its browsing context with a crashed web process: after the
// crash test the program is ended by pid.
let crashed = false;

before(async () => {
  if (skip) return;
  display = await startDisplay();
  profile = await makeProfile();
  app = await launchApp({ display, profile });
});
after(() => cleanUp(() => (crashed ? app?.kill() : app?.quit()), () => profile?.remove(),
  () => display?.stop()));

async function probe(...args) {
  const { stdout } = await run(probeBinary, args.map(String));
  return Object.fromEntries(stdout.trim().split('\n').map((line) => line.split(' ')));
}

// The engine's processes under the program, by name.
async function engineProcesses(parent) {
  const found = {};
  for (const pid of await childPids(parent)) {
    // The program's name from its command line (comm is cut to 15 bytes).
    const command = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
    const name = command.split('\0')[0].split('/').pop();
    (found[name] ??= []).push(pid);
  }
  return found;
}

const coreLimit = async (pid) =>
  (await readFile(`/proc/${pid}/limits`, 'utf8')).split('\n')
    .find((line) => line.startsWith('Max core file size')).split(/\s+/).slice(4, 6);
const loadsGuard = async (pid) =>
  (await readFile(`/proc/${pid}/maps`, 'utf8').catch(() => '')).includes('qel-web-process-guard');

test('the probe tells a dumpable process from a protected one', { skip }, async () => {
  const plain = spawn('sleep', ['30'], { stdio: 'ignore' });
  try {
    assert.equal((await probe('dumpable', plain.pid))[plain.pid], 'dumpable');
  } finally {
    plain.kill('SIGKILL');
  }
});

test('the web process holding a typed password is not dumpable and leaves no core', { skip }, async () => {
  const marker = `Typed-${process.pid}-pw`;
  await app.session.execute(`
    const field = document.getElementById('password');
    field.value = '';
    field.focus();`);
  await x11(display, 'xdotool', ['type', '--delay', '30', marker]);
  await waitFor('the typed password in the field', () =>
    app.session.execute(`return document.getElementById('password').value === arguments[0]`, [marker]));

  const engine = await engineProcesses(app.pid);
  const web = engine.WebKitWebProcess ?? [];
  assert.equal(web.length, 1, JSON.stringify(engine));
  assert.ok(await loadsGuard(web[0]), 'the web process has not loaded the guard');
  assert.equal((await probe('dumpable', web[0]))[web[0]], 'protected');
  assert.deepEqual(await coreLimit(web[0]), ['0', '0']);

  // The password is there (the look into memory works) in the web process only.
  assert.notEqual((await probe('find', marker, web[0]))[web[0]], '0');
  const network = engine.WebKitNetworkProcess ?? [];
  assert.equal(network.length, 1, JSON.stringify(engine));
  assert.equal((await probe('find', marker, network[0]))[network[0]], '0',
    'the network process holds the typed password');
  await app.session.execute(`document.getElementById('password').value = ''`);
});

test('the web process that replaces a crashed one is protected too', { skip }, async () => {
  const [first] = (await engineProcesses(app.pid)).WebKitWebProcess;
  crashed = true;
  process.kill(first, 'SIGKILL');
  // The program reloads the page in a new web process, which loads the guard
  // before it shows anything.
  const next = await waitFor('a new web process with the guard', async () => {
    for (const pid of (await engineProcesses(app.pid)).WebKitWebProcess ?? [])
      if (pid !== first && (await loadsGuard(pid))) return pid;
    return 0;
  }, { timeout: 30000, interval: 100 });
  // Mapped a moment before its start-up function has run.
  await waitFor('the new web process to be protected',
    async () => (await probe('dumpable', next))[next] === 'protected', { timeout: 10000 });
  assert.deepEqual(await coreLimit(next), ['0', '0']);
});

test('a web process that replaces a crashed one without the guard gets no page: the program ends', { skip }, async () => {
  // Its own program in a folder of its own, whose guard is swapped for a file
  // that does not load once the first page is up.
  const tree = await programTree();
  const own = await makeProfile();
  const guarded = await launchApp({ display, profile: own, binary: tree.binary });
  try {
    const [first] = (await engineProcesses(guarded.pid)).WebKitWebProcess;
    assert.ok(await loadsGuard(first), 'the first web process has not loaded the guard');
    await tree.replaceGuard('not a shared object\n');
    const started = performance.now();
    process.kill(first, 'SIGKILL');
    await waitFor('the program to end', async () => !(await processRunning(guarded.pid)), { timeout: 20000 });
    const ms = Math.round(performance.now() - started);
    assert.ok(guarded.output.includes(`启动 QEL 失败: web process guard did not load: ${tree.guard}`),
      guarded.output);
    console.log(`# ended ${ms} ms after the crash`);
  } finally {
    await guarded.kill();
    await own.remove();
    await tree.remove();
  }
});
