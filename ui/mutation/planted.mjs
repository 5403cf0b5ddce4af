// Faults planted by hand in each of the page's modules, and the tests that must
// catch each: node mutation/planted.mjs [id ...]. Every fault is applied in a copy of
// ui/ (the working tree is never touched) and the named tests are run; a fault that
// no test catches fails the run. Kept beside the mutation run: Stryker's mutants are
// mechanical, these are the mistakes a person would make.
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const unit = (name) => ({ file: `tests/unit/${name}.test.mjs` });
const browser = (name, pattern) => ({ file: `tests/browser/${name}.test.mjs`, pattern });

// id, module, text to find (exactly once), its replacement, the tests to run, what it breaks.
export const faults = [
  // terminal/terminalWindow.js
  ['no-ack', 'src/terminal/terminalWindow.js', "invoke('ack_ssh_output', args).catch(() => {});", 'void args;',
    browser('terminal', 'acknowledged'), 'the terminal never acknowledges drawn output'],
  ['ack-one-more', 'src/terminal/terminalWindow.js', 'acknowledgeDrawn(sessionId, bytes.length);',
    'acknowledgeDrawn(sessionId, bytes.length + 1);', browser('terminal', 'acknowledged'), 'acknowledges more than was drawn'],
  ['output-any-session', 'src/terminal/terminalWindow.js',
    "  if (!state.activeSessionId || payload?.session_id !== state.activeSessionId) return;\n  const sessionId",
    '  if (!state.activeSessionId) return;\n  const sessionId', browser('terminal', 'only for the active session'),
    "another session's output is drawn"],
  ['close-no-disconnect', 'src/terminal/terminalWindow.js', "await invoke('disconnect_ssh', { sessionId });", 'void sessionId;',
    browser('terminal', 'disconnect'), 'closing the window leaves the session running'],
  ['risky-unasked', 'src/terminal/terminalWindow.js', 'if (isRiskyCommand(text) && !window.confirm(riskyConfirmationText(text))) return;',
    '', browser('terminal', 'quick commands'), 'a risky command line is sent without asking'],
  ['closing-line-green', 'src/terminal/terminalWindow.js', '\\x1b[33m${message}', '\\x1b[32m${message}',
    browser('terminal', 'status events'), 'the closing line is not yellow'],
  ['send-error-dropped', 'src/terminal/terminalWindow.js',
    "    showSessionMessage(errorText(error), 'error');\n  } finally", '  } finally',
    browser('terminal', 'command line'), 'a failed send of a command line says nothing'],
  // form/saveServer.js
  ['keep-saved-message', 'src/form/saveServer.js',
    "state.hasSavedPassword ? '服务器信息已保存，继续使用已保存密码。' : '服务器信息已保存。'", "'服务器信息已保存。'",
    browser('form', 'save and clear'), 'the "继续使用已保存密码" message removed'],
  ['save-password-error-dropped', 'src/form/saveServer.js',
    "    } catch (error) {\n      return showFormMessage(errorText(error));\n    }\n    if (!stillEditing(id))",
    '    } catch {\n      return;\n    }\n    if (!stillEditing(id))', browser('form', 'store refuses on save'),
    'a password that could not be saved by the save button says nothing'],
  ['no-limit-check', 'src/form/saveServer.js',
    'if (wouldOverflowServers(state.loadedServerId)) return showFormMessage(SERVER_LIMIT_MESSAGE);', '',
    browser('form', '101st server'), 'a 101st server is not refused in words'],
  ['save-twice-at-once', 'src/form/saveServer.js', '  if (state.saving) return;\n', '',
    browser('form', 'one save at a time'), 'a second click saves while the first save waits'],
  // form/savedPassword.js
  ['clear-error-dropped', 'src/form/savedPassword.js',
    '    return showFormMessage(errorText(error));\n  }\n  if (stillEditing(id)) {', '    return;\n  }\n  if (stillEditing(id)) {',
    browser('form', 'save and clear'), 'the error shown when clearing a saved password fails removed'],
  ['late-answer-used', 'src/form/savedPassword.js', '  if (!stillEditing(id)) return;\n\n  state.hasSavedPassword = saved;',
    '\n  state.hasSavedPassword = saved;', browser('form', 'no longer loaded'), "a late answer for another server changes the form"],
  ['changed-host-keeps-password', 'src/form/savedPassword.js', "if (!state.hasSavedPassword || !id || same) return;", 'return;',
    browser('form', 'removes the (saved|old) password'), "a changed host keeps the old server's password"],
  ['remember-after-reset', 'src/form/savedPassword.js',
    '  if (!stillEditing(formId)) throw FORM_MOVED_ON;\n  const id = upsertServer', '  const id = upsertServer',
    browser('form', 'being removed stops'), 'a password is remembered for a form reset while the old one was removed'],
  ['toggle-label-swapped', 'src/form/savedPassword.js', "visible ? '隐藏密码' : '显示密码'", "visible ? '显示密码' : '隐藏密码'",
    browser('form', 'save and clear'), 'the show/hide button names the wrong action'],
  // form/rdpConnect.js
  ['rdp-errors-dropped', 'src/form/rdpConnect.js', "  } catch (error) {\n    showFormMessage(errorText(error));\n  }",
    '  } catch {\n    // dropped\n  }', browser('form', 'remote desktop'), 'every Remote Desktop launch error dropped'],
  ['rdp-windows-asks', 'src/form/rdpConnect.js', "if (hostPlatform() === 'Windows') return", "if (hostPlatform() === 'Linux') return",
    browser('form', 'remote desktop'), 'the Windows page asks about certificates, the Linux one does not'],
  ['rdp-failed-status-ignored', 'src/form/rdpConnect.js', "payload.status === 'failed'", "payload.status === 'ended'",
    browser('form', 'remote desktop'), 'a client that gave up is not told'],
  ['rdp-no-fullscreen', 'src/form/rdpConnect.js', 'fullscreen: values.fullscreen,', 'fullscreen: false,',
    browser('form', 'remote desktop submits'), 'full screen is never asked for'],
  // form/sshConnect.js
  ['ssh-fail-no-disconnect', 'src/form/sshConnect.js', "if (sessionId) invoke('disconnect_ssh', { sessionId }).catch(() => {});", '',
    browser('form', 'fails after the session id'), 'a half-open session is left behind'],
  ['ssh-warning-not-in-window', 'src/form/sshConnect.js', '      showSessionMessage(warning);\n', '',
    browser('form', 'remember on connect'), 'the save warning is hidden behind the terminal window'],
  ['ssh-saved-despite-typed', 'src/form/sshConnect.js', 'const useSaved = !values.password && isSameSavedServer(values);',
    'const useSaved = isSameSavedServer(values);', browser('form', 'typed password is sent instead'), 'a typed password is sent along with the saved one'],
  ['ssh-title-no-port', 'src/form/sshConnect.js', '`${values.username}@${values.host}:${values.port}`', '`${values.username}@${values.host}`',
    browser('form', 'stands in only'), 'the terminal title leaves out the port'],
  // form/submit.js
  ['two-flows', 'src/form/submit.js', '  if (state.connecting) return;\n', '', browser('form', 'disabled while a flow runs'),
    'a second submit starts a second connect'],
  ['no-password-silent', 'src/form/submit.js', "return showFormMessage('请输入服务器密码。');", 'return;',
    browser('form', 'stands in only'), 'a connect without a password says nothing'],
  // form/trustCheck.js
  ['key-never-asked', 'src/form/trustCheck.js', 'if (!window.confirm(keyQuestion(refusal, subject))) throw subject.declined;',
    'throw subject.declined;', browser('form', 'host-key questions'), 'an untrusted key is refused without asking'],
  ['key-not-recorded', 'src/form/trustCheck.js', '    accept(refusal.fingerprint);\n', '', browser('form', 'host-key questions'),
    'an accepted key is not recorded before the retry'],
  ['key-changed-again-raw', 'src/form/trustCheck.js', 'throw again ? keyChangedAgainMessage(again, subject) : retryError;',
    'throw retryError;', browser('form', 'yet another key'), 'a key that changed again shows the raw refusal'],
  // form/fields.js
  ['windows-texts-on-linux', 'src/form/fields.js', "hostPlatform() === 'Windows') return MODE_TEXTS[mode];",
    "hostPlatform() !== 'Windows') return MODE_TEXTS[mode];", browser('form', 'remote desktop texts'), "Linux's page names mstsc"],
  ['rdp-port-wrong', 'src/form/fields.js', "rdp: '3389'", "rdp: '3390'", browser('form', 'mode switching'), 'the wrong default port'],
  ['new-server-keeps-password', 'src/form/fields.js', "  forgetSavedPassword(PLACEHOLDER.none);\n  refreshGroupSelect(null);\n  showFormMessage('', 'info');",
    "  refreshGroupSelect(null);\n  showFormMessage('', 'info');", browser('form', 'new-server button'), 'a new server keeps the old saved password'],
  ['host-untrimmed', 'src/form/fields.js', "host: el('host').value.trim(),", "host: el('host').value,",
    browser('form', 'validation'), 'the host goes on with its blanks'],
  ['key-label', 'src/form/fields.js', "key: '私钥口令（可留空）'", "key: '私钥口令'",
    browser('login', 'each login method'), "the passphrase field does not say it may stay empty"],
  ['agent-reads-password', 'src/form/fields.js', "password: withPassword ? el('password').value : '',",
    "password: el('password').value,", browser('login', 'what connect_ssh receives'), 'an agent login sends the typed password'],
  // form/keyFile.js
  ['cancel-clears-key-file', 'src/form/keyFile.js', "if (typeof path === 'string' && path !== '') el('keyFile').value = path;",
    "el('keyFile').value = path ?? '';", browser('login', "key file's dialog"), 'a cancelled dialog empties the key file'],
  ['two-key-dialogs', 'src/form/keyFile.js', '  if (button.disabled) return;\n  button.disabled = true;\n', '',
    browser('login', "key file's dialog"), 'the button stays usable while a dialog is open'],
  // login methods in the submit and the list
  ['key-needs-password', 'src/form/submit.js', 'needsPassword(values.auth) && ', '',
    browser('login', 'what connect_ssh receives'), 'a key without a passphrase is refused'],
  ['double-click-key-asks', 'src/list/serverList.js', 'needsPassword(authOf(record)) && ', '',
    browser('login', 'double-click'), 'a key server is not connected by a double-click'],
  // form/connectForm.js
  ['clear-button-dead', 'src/form/connectForm.js', "  el('clearPasswordButton').addEventListener('click', clearSavedPassword);\n", '',
    browser('form', 'save and clear'), 'the clear button does nothing'],
  ['group-select-reset', 'src/form/connectForm.js', "refreshGroupSelect(selectedGroupId());", 'refreshGroupSelect(null);',
    browser('list', 'groups: new'), 'a list change throws away the chosen group'],
  // list/serverList.js
  ['mark-wrong', 'src/list/serverList.js', "' · 密码已保存'", "' · 已保存'", browser('list', 'drawing'), 'the saved-password mark'],
  ['dblclick-silent', 'src/list/serverList.js', "    showFormMessage('该服务器没有已保存密码，请输入密码后连接。', 'info');\n", '',
    browser('list', 'double-click'), 'a double-click without a saved password says nothing'],
  ['group-delete-unasked', 'src/list/serverList.js', 'if (window.confirm(`删除分组', 'if (true || window.confirm(`删除分组',
    browser('list', 'groups: new'), 'a group is deleted without asking'],
  ['windows-count', 'src/list/serverList.js', "String(servers.filter((s) => systemOf(s) === 'rdp').length)",
    "String(servers.filter((s) => systemOf(s) === 'ssh').length)", browser('list', 'drawing'), 'the Windows count'],
  // list/serverDelete.js
  ['delete-keeps-password', 'src/list/serverDelete.js', "    await invoke('delete_server_password', { serverId });\n", '',
    browser('list', 'context menu'), 'deleting a server leaves its password'],
  ['delete-unasked', 'src/list/serverDelete.js', 'if (!window.confirm(`确定删除服务器', 'if (false && !window.confirm(`确定删除服务器',
    browser('list', 'context menu'), 'a server is deleted without asking'],
  ['delete-keeps-form', 'src/list/serverDelete.js', '  if (state.loadedServerId && ids.has(state.loadedServerId)) startNewServer();\n', '',
    browser('list', 'deleting the loaded server'), 'the form keeps a deleted server'],
  ['deletes-at-once', 'src/list/serverDelete.js', 'for (const id of ids) await deletePasswordQuietly(id);',
    'await Promise.all(ids.map(deletePasswordQuietly));', browser('list', 'batch mode'), 'batch deletes run side by side'],
  // list/batch.js
  ['cross-system-move', 'src/list/batch.js', 'selected.length === 0 || systems.size !== 1;', 'selected.length === 0;',
    browser('list', 'batch mode'), 'a move across systems is offered'],
  ['busy-delete-enabled', 'src/list/batch.js', 'el(\'batchDeleteButton\').disabled = batchBusy || selected.length === 0;',
    "el('batchDeleteButton').disabled = selected.length === 0;", browser('list', 'batch mode'), 'a second batch delete while one runs'],
  ['count-text', 'src/list/batch.js', '`已选择 ${state.batchSelection.size} 台`', '`已选 ${state.batchSelection.size} 台`',
    browser('list', 'batch mode'), 'the selection count text'],
  // list/contextMenu.js
  ['menu-at-edge', 'src/list/contextMenu.js', 'viewWidth - menuWidth - EDGE_GAP', 'viewWidth - menuWidth',
    browser('list', 'context menu'), 'the menu touches the window edge'],
  ['menu-escape', 'src/list/contextMenu.js', "    if (event.key === 'Escape' && isOpen()) closeContextMenu();\n", '',
    browser('list', 'context menu'), 'Escape leaves the menu open'],
  // list/dragDrop.js
  ['drop-after', 'src/list/dragDrop.js', "moveServer(dragged, record.groupId ?? '', record.id)", "moveServer(dragged, record.groupId ?? '')",
    browser('list', 'drag and drop'), 'a drop on an item puts the server at the end'],
  ['no-drop-mark', 'src/list/dragDrop.js', "    item.classList.add('is-drop-target');\n", '',
    browser('list', 'drag and drop'), 'the drop target is not marked'],
  // page/notices.js, page/dom.js
  ['message-type-lost', 'src/page/notices.js', 'export function showFormMessage(text, type = \'error\') {\n  const line = el(\'formMessage\');\n  line.textContent = text;\n  line.dataset.type = type;',
    'export function showFormMessage(text, type = \'error\') {\n  const line = el(\'formMessage\');\n  line.textContent = text;\n  line.dataset.type = \'error\';',
    browser('form', 'save and clear'), 'every message looks like an error'],
  ['session-line-never-hidden', 'src/page/notices.js', "line.hidden = text === '';", 'line.hidden = false;',
    browser('form', 'remember on connect'), 'an empty session line still takes a row'],
  ['make-no-text', 'src/page/dom.js', 'if (text !== undefined) node.textContent = text;', '',
    browser('list', 'drawing'), 'elements are made without their text'],
  // main.js, bridge.js
  ['badge-fixed', 'src/main.js', "document.getElementById('platformBadge').textContent = hostPlatform();",
    "document.getElementById('platformBadge').textContent = 'Linux';", browser('layout', 'platform badge'), 'the badge ignores the shell'],
  ['no-rdp-status', 'src/main.js', "    await listen('rdp-status', handleRdpStatusEvent);\n", '',
    browser('form', 'certificates are asked'), "the client's reports are never heard"],
  ['subscription-failure-silent', 'src/main.js', "showFormMessage(`无法连接应用后端：${errorText(error)}`, 'error');", '',
    browser('layout', 'failed subscription'), 'a failed subscription says nothing'],
  ['error-text-wrapped', 'src/bridge.js', "  if (error && typeof error.message === 'string') return error.message;\n", '',
    browser('form', 'save and clear'), 'errors are shown as "Error: …"'],
  ['platform-guessed', 'src/bridge.js', "=== 'Windows' ? 'Windows' : 'Linux'", "=== 'Linux' ? 'Linux' : 'Windows'",
    unit('bridge'), 'an unknown shell is taken as Windows'],
  // core
  ['port-65536', 'src/core/hostRules.js', 'port <= 65535', 'port <= 65536', unit('hostRules'), 'port 65536 accepted'],
  ['ipv4-255', 'src/core/hostRules.js', 'Number(group) <= 255', 'Number(group) < 255', unit('hostRules'), '255 in an address refused'],
  ['record-any-user', 'src/core/hostRules.js', '    record.username === values.username &&\n', '', unit('hostRules'),
    "another user's saved password stands in"],
  ['port-message-text', 'src/core/hostRules.js', "port: 'SSH 端口必须在 1 到 65535 之间。'", "port: '端口必须在 1 到 65535 之间。'",
    unit('hostRules'), 'a wrong constant text'],
  ['host-case', 'src/core/hostTrust.js', 'String(a.host).toLowerCase() === String(b.host).toLowerCase()', 'String(a.host) === String(b.host)',
    unit('hostTrust'), 'a host in capitals is a new host'],
  ['trust-any-address', 'src/core/hostTrust.js', 'return trust && sameAddress(trust.address, address) ? trust.fingerprint : null;',
    'return trust ? trust.fingerprint : null;', unit('hostTrust'), 'a key is offered to any address'],
  ['question-text', 'src/core/hostKeyPrompt.js', '首次连接此服务器，请向服务器管理员核对指纹：', '首次连接此服务器，请核对指纹：',
    unit('hostKeyPrompt'), 'a wrong question text'],
  ['rdp-declined-text', 'src/core/hostKeyPrompt.js', "declined: '已取消连接，远程桌面服务器证书未被信任。'", "declined: '已取消连接。'",
    unit('hostKeyPrompt'), 'a wrong declined text'],
  ['rm-rf-safe', 'src/core/quickCommands.js', "  `${whole('rm')}\\\\s+${closed('-rf')}`,\n", '', unit('risky'), 'rm -rf is not risky'],
  ['password-login-sends-auth', 'src/core/loginMethod.js', 'if (auth === AUTH.password) return {};',
    'if (auth === AUTH.password) return { auth };', unit('loginMethod'), 'password logins send and store a method'],
  ['passphrase-any-key-file', 'src/core/loginMethod.js', ' && keyFileOf(record) === keyFileOf(values)', '',
    unit('loginMethod'), "a saved passphrase is offered to another key file"],
  ['limit-101', 'src/core/storage.js', 'export const MAX_RECORDS = 100;', 'export const MAX_RECORDS = 101;', unit('storage'), 'the limit is 101'],
  ['bytes-7bit', 'src/core/bytes.js', 'bytes[i] = binary.charCodeAt(i);', 'bytes[i] = binary.charCodeAt(i) & 0x7f;',
    unit('quickCommands'), 'output bytes lose their high bit'],
  ['change-lost', 'src/core/changes.js', 'subscriber(change);', 'subscriber({});', browser('list', 'groups: new'),
    'what changed is not passed on'],
  ['starts-on-windows', 'src/core/state.js', "currentSystem: 'ssh'", "currentSystem: 'rdp'", browser('list', 'drawing'),
    'the page starts on the Windows side'],
  ['installer-address', 'src/core/config.js', "qelPanel: 'https://qel-panel.example/install.sh'", "qelPanel: 'http://qel-panel.example/install.sh'",
    unit('quickCommands'), 'the installer is fetched without TLS'],
];

// Through bail.mjs: the run stops at the first failing test.
function run(copy, { file, pattern }) {
  const args = [join(copy, 'mutation/bail.mjs'), ...(pattern ? [`--test-name-pattern=${pattern}`] : []), file];
  const result = spawnSync(process.execPath, args, { cwd: copy, encoding: 'utf8', env: { ...process.env, QEL_PAGE_DIR: '' } });
  const failed = [...result.stdout.matchAll(/^\s*not ok \d+ - (.*)$/gm)].map((m) => m[1]);
  const passed = (result.stdout.match(/^\s*ok \d+ - (?!.*# SKIP)/gm) ?? []).length;
  return { status: result.status, failed, passed, output: result.stdout + result.stderr };
}

async function main() {
  const withBaseline = process.argv.includes('--baseline');
  const chosen = process.argv.slice(2).filter((arg) => arg !== '--baseline');
  const list = chosen.length ? faults.filter(([id]) => chosen.includes(id)) : faults;
  const copy = mkdtempSync(join(tmpdir(), 'qel-planted-'));
  process.on('exit', () => rmSync(copy, { recursive: true, force: true }));
  for (const part of ['src', 'tests', 'styles', 'index.html', 'build.mjs', 'package.json', 'mutation/bail.mjs']) {
    cpSync(join(ui, part), join(copy, part), { recursive: true });
  }
  symlinkSync(join(ui, 'node_modules'), join(copy, 'node_modules'));
  let missed = 0;
  // With --baseline, each selection of tests must first pass on the code as it is
  // (without it, a green run of the whole suite stands for that).
  const baseline = new Map();
  for (const [id, module, find, replacement, tests, what] of list) {
    const key = `${tests.file} ${tests.pattern ?? ''}`;
    if (withBaseline && !baseline.has(key)) baseline.set(key, run(copy, tests));
    const clean = baseline.get(key) ?? { status: 0, passed: 1, failed: [] };
    if (clean.status !== 0 || clean.passed === 0) {
      console.log(`BASE    ${id}: ${key} does not pass unchanged: ${clean.failed.join('; ') || `${clean.passed} passed`}`);
      missed += 1;
      continue;
    }
    const path = join(copy, module);
    const original = readFileSync(path, 'utf8');
    const count = original.split(find).length - 1;
    if (count !== 1) {
      console.log(`BAD     ${id}: the text to replace is found ${count} times in ${module}`);
      missed += 1;
      continue;
    }
    writeFileSync(path, original.replace(find, () => replacement));
    const result = run(copy, tests);
    writeFileSync(path, original);
    const caught = result.status !== 0 && result.failed.length > 0;
    if (caught) result.failed = result.failed.filter((name, i, all) => all.indexOf(name) === i);
    if (!caught) missed += 1;
    console.log(`${caught ? 'caught ' : 'MISSED '} ${id} (${module}: ${what}) by ${tests.file}: ${caught ? result.failed.join('; ') : `${result.passed} passed`}`);
    if (result.passed === 0 && result.failed.length === 0) console.log(result.output.slice(-2000));
  }
  console.log(`${list.length - missed} of ${list.length} planted faults caught`);
  process.exitCode = missed ? 1 : 0;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
