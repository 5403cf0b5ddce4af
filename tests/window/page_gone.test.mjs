// Sessions belong to the page that opened them: when the page goes away (a
// reload, or a crash of its web process) the program ends the current SSH
// session through its normal close path, so no shell stays open unseen on the
// server. Checked from the server side: the login shell of the session ends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, rm } from 'node:fs/promises';
import { randomUUID } from 'node:crypto';

import { childPids, processRunning, launchApp, makeProfile, startDisplay, waitFor } from './support/webdriver.mjs';
import { skipFileWithoutRoot, startSshPeer } from '../e2e/support/journey.mjs';

skipFileWithoutRoot();

let display;
let peer;

before(async () => {
  display = await startDisplay();
  peer = await startSshPeer();
});

after(async () => {
  await peer?.stop();
  await display?.stop();
});

// Opens a session from the page and answers the process id of its login shell.
async function openSession(app) {
  const connected = await app.invoke('connect_ssh', {
    host: peer.host, port: peer.port, username: peer.user, password: peer.password,
    credentialId: null, trustedFingerprint: peer.fingerprint, cols: 80, rows: 24,
  });
  assert.ok(connected.ok, JSON.stringify(connected));
  const sessionId = connected.ok;
  assert.deepEqual(await app.invoke('start_ssh_session', { sessionId }), { ok: null });
  const file = `/tmp/qel-page-gone-${randomUUID()}`;
  assert.deepEqual(await app.invoke('send_ssh_input', { sessionId, data: `echo $$ > ${file}\r` }), { ok: null });
  const pid = await waitFor('the shell to say its pid', async () => {
    const text = await readFile(file, 'utf8').catch(() => '');
    return /^\d+\n$/.test(text) && Number(text);
  }, { timeout: 20000 });
  await rm(file, { force: true });
  assert.ok(await processRunning(pid));
  return pid;
}

test('a reload of the page ends its session', async () => {
  const profile = await makeProfile();
  const app = await launchApp({ display, profile });
  try {
    const shell = await openSession(app);
    await app.session.execute('location.reload()');
    await waitFor('the session to end on the server', async () => !(await processRunning(shell)), { timeout: 15000 });
  } finally {
    await app.kill();
    await profile.remove();
  }
});

test('a crash of the web process ends the session', async () => {
  const profile = await makeProfile();
  const app = await launchApp({ display, profile });
  try {
    const shell = await openSession(app);
    const web = [];
    for (const pid of await childPids(app.pid)) {
      const command = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
      if (command.includes('WebKitWebProcess')) web.push(pid);
    }
    assert.equal(web.length, 1);
    process.kill(web[0], 'SIGKILL');
    await waitFor('the session to end on the server', async () => !(await processRunning(shell)), { timeout: 15000 });
    // The program itself lives on (it reloads the page).
    assert.ok(await processRunning(app.pid));
  } finally {
    await app.kill();
    await profile.remove();
  }
});
