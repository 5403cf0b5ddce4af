// Shared pieces of the form and list tests: seeded records, reading storage and the
// message line. Not a test file itself.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { artifactsDir, openPage } from './support/harness.mjs';

// Pictures of the page for a person to look at; not compared by the tests.
export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
}

export const SERVERS_KEY = 'qel-ssh-assistant.servers.v1';
export const GROUPS_KEY = 'qel-ssh-assistant.groups.v1';

export const FP_OLD = 'SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldoldold';
export const FP_NEW = 'SHA256:newnewnewnewnewnewnewnewnewnewnewnewnewnewnew';

let counter = 0;
// A version-4 shaped id that is easy to tell apart in failures.
export function uid(tag = 's') {
  counter += 1;
  const n = String(counter).padStart(4, '0');
  return `${tag.padEnd(8, '0').slice(0, 8)}-0000-4000-8000-00000000${n}`.toLowerCase();
}

export function server(fields = {}) {
  return {
    id: uid('s'),
    name: '',
    host: '10.1.1.1',
    port: 22,
    username: 'root',
    protocol: 'ssh',
    hasPassword: false,
    ...fields,
  };
}

export function group(fields = {}) {
  return { id: uid('g'), protocol: 'ssh', name: 'G', collapsed: false, ...fields };
}

export function openWith({ servers = [], groups = [], ...options } = {}) {
  return openPage({
    ...options,
    storage: { [SERVERS_KEY]: JSON.stringify(servers), [GROUPS_KEY]: JSON.stringify(groups) },
  });
}

export async function storedServers(app) {
  return JSON.parse((await app.storage())[SERVERS_KEY] ?? '[]');
}

export async function storedGroups(app) {
  return JSON.parse((await app.storage())[GROUPS_KEY] ?? '[]');
}

export function message(page) {
  return page.$eval('#formMessage', (line) => ({ text: line.textContent, type: line.dataset.type ?? null }));
}

// The terminal window's message line, where the warnings of a session go.
export function sessionLine(page) {
  return page.$eval('#terminalMessage', (line) => ({
    text: line.textContent,
    type: line.dataset.type ?? null,
    shown: !line.hidden && line.getClientRects().length > 0,
  }));
}

export const item = (id) => `.server-item[data-server-id="${id}"]`;

// Loads a server by clicking its item and waits for the saved-password answer.
export async function loadFromList(app, id) {
  await app.page.click(item(id));
  await app.page.waitForFunction(() => document.getElementById('password').placeholder !== '正在检查已保存密码……');
}

export function formState(page) {
  return page.evaluate(() => {
    const v = (id) => document.getElementById(id);
    return {
      name: v('serverName').value,
      host: v('host').value,
      port: v('port').value,
      username: v('username').value,
      password: v('password').value,
      passwordType: v('password').type,
      placeholder: v('password').placeholder,
      remember: v('rememberPassword').checked,
      clearShown: !v('clearPasswordButton').hidden,
      group: v('serverGroup').value,
      groupOptions: [...v('serverGroup').options].map((o) => o.textContent),
      connectEnabled: !v('connectButton').disabled,
    };
  });
}
