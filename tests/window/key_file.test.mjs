// The key file's "选择…" button against the real program: GTK's own file dialog
// opens over the window, starting in ~/.ssh; the file picked there arrives in the
// page's field, and a cancelled dialog answers null.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { cleanUp, launchApp, makeProfile, startDisplay, waitFor } from './support/webdriver.mjs';
import { x11 } from './support/x11.mjs';

const TITLE = '选择私钥文件';

let display, profile, app, keyFile;
before(async () => {
  display = await startDisplay();
  profile = await makeProfile();
  const folder = join(profile.env.HOME, '.ssh');
  await mkdir(folder, { mode: 0o700 });
  keyFile = join(folder, 'id_test_ed25519');
  // Only its path matters here: nothing reads a chosen file before a connect.
  await writeFile(keyFile, 'not a key\n', { mode: 0o600 });
  app = await launchApp({ display, profile });
});
after(() => cleanUp(() => app?.quit(), () => profile?.remove(), () => display?.stop()));

// The dialog's window, once it is shown; focused, as a window manager would.
async function dialogWindow() {
  const id = await waitFor('the file dialog', async () => {
    const out = await x11(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`]).catch(() => '');
    return out.trim().split('\n')[0];
  });
  await x11(display, 'xdotool', ['windowfocus', '--sync', id]);
  return id;
}

const dialogGone = () =>
  waitFor('the file dialog to close', async () =>
    (await x11(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`]).catch(() => '')).trim() === '');

test('the file picked in the dialog arrives in the key file field', async () => {
  await app.session.execute(`
    const method = document.getElementById('authMethod');
    method.value = 'key';
    method.dispatchEvent(new Event('change'));
    document.getElementById('chooseKeyFileButton').click();`);
  const dialog = await dialogWindow();
  assert.equal(await app.session.execute("return document.getElementById('chooseKeyFileButton').disabled"), true);
  // A bare name: the dialog opened in ~/.ssh, or it would not find the file.
  await x11(display, 'xdotool', ['key', '--window', dialog, 'ctrl+l', 'sleep', '0.3',
    'type', '--delay', '20', 'id_test_ed25519']);
  await x11(display, 'xdotool', ['sleep', '0.3', 'key', 'Return']);
  await waitFor('the chosen path in the field', async () =>
    (await app.session.execute("return document.getElementById('keyFile').value")) === keyFile);
  await dialogGone();
  assert.equal(await app.session.execute("return document.getElementById('chooseKeyFileButton').disabled"), false);
});

test('a cancelled dialog answers null', async () => {
  const answer = app.invoke('choose_key_file', {});
  await dialogWindow();
  await x11(display, 'xdotool', ['key', 'Escape']);
  assert.deepEqual(await answer, { ok: null });
  await dialogGone();
  // The field keeps the file chosen before.
  assert.equal(await app.session.execute("return document.getElementById('keyFile').value"), keyFile);
});
