// The page's structure, start-up order and responsive layout in Chromium.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, closeBrowser, frames, until, artifactsDir } from './support/harness.mjs';

after(closeBrowser);

// id → [tag, class, own text (null: not checked), attributes]
const elements = {
  platformBadge: ['span', 'platform-badge', null, {}],
  batchManageButton: ['button', 'small-action-button', '批量', {}],
  newServerButton: ['button', 'icon-button', '＋', { 'aria-label': '新建服务器' }],
  batchToolbar: ['div', 'batch-toolbar', null, { hidden: '' }],
  batchCount: ['span', null, '已选择 0 台', {}],
  batchGroupSelect: ['select', null, null, { 'aria-label': '批量移动到分组' }],
  batchMoveButton: ['button', null, '移动', {}],
  batchDeleteButton: ['button', 'batch-delete', '删除', {}],
  batchCancelButton: ['button', null, '完成', {}],
  linuxServerTab: ['button', 'server-system-tab is-active', 'Linux 0', { role: 'tab', 'aria-selected': 'true' }],
  linuxServerCount: ['small', null, '0', {}],
  windowsServerTab: ['button', 'server-system-tab', 'Windows 0', { role: 'tab', 'aria-selected': 'false' }],
  windowsServerCount: ['small', null, '0', {}],
  newGroupButton: ['button', 'new-group-button', '＋', { 'aria-label': '在当前系统中新建分组', title: '新建分组' }],
  serverList: ['div', 'server-list', null, { 'aria-live': 'polite' }],
  sshModeButton: ['button', 'connection-tab is-active', 'SSH 终端', { role: 'tab', 'aria-selected': 'true' }],
  rdpModeButton: ['button', 'connection-tab', 'Windows 远程桌面', { role: 'tab', 'aria-selected': 'false' }],
  connectionTitle: ['h2', null, '连接服务器', {}],
  connectionDescription: ['p', null, '在软件内安全连接服务器。可选择使用系统凭据管理器加密保存密码。', {}],
  connectionForm: ['form', null, null, { novalidate: '' }],
  formMessage: ['div', 'form-message', '', { role: 'status', 'aria-live': 'polite' }],
  saveButton: ['button', 'secondary-button', '保存服务器', { type: 'button' }],
  connectButton: ['button', 'primary-button', '连接服务器↗', { type: 'submit' }],
  connectButtonText: ['span', null, '连接服务器', {}],
  securityTitle: ['strong', null, '安全连接', {}],
  securityDescription: ['span', null, '密码仅在勾选后保存到系统凭据管理器；首次连接必须核对 SHA-256 指纹。', {}],
  serverName: ['input', null, null, { type: 'text', maxlength: '40', autocomplete: 'off', placeholder: '例如：香港生产服务器' }],
  host: ['input', null, null, { type: 'text', maxlength: '253', autocomplete: 'off', required: '', placeholder: 'IP 地址或域名' }],
  portLabelText: ['span', null, 'SSH 端口', {}],
  port: ['input', null, null, { type: 'number', min: '1', max: '65535', required: '' }],
  username: ['input', null, null, { type: 'text', maxlength: '32', autocomplete: 'username', required: '' }],
  authOption: ['label', null, null, {}],
  authMethod: ['select', 'form-select', '密码 私钥文件 SSH 代理', {}],
  passwordOption: ['label', null, null, {}],
  passwordLabelText: ['span', null, '服务器密码', {}],
  keyFileOption: ['label', null, null, { hidden: '' }],
  keyFile: ['input', null, null, { type: 'text', maxlength: '4096', autocomplete: 'off', spellcheck: 'false', placeholder: '私钥文件的完整路径' }],
  chooseKeyFileButton: ['button', 'small-action-button', '选择…', { type: 'button' }],
  rememberOption: ['label', 'remember-password', null, {}],
  password: ['input', null, null, { type: 'password', maxlength: '256', autocomplete: 'current-password', placeholder: '输入密码或使用已保存密码' }],
  togglePassword: ['button', null, '显示', { 'aria-label': '显示密码' }],
  rememberPassword: ['input', null, null, { type: 'checkbox' }],
  clearPasswordButton: ['button', 'text-button', '清除已保存密码', { hidden: '' }],
  rdpFullscreenOption: ['label', 'remember-password rdp-option', null, { hidden: '' }],
  rdpFullscreen: ['input', null, null, { type: 'checkbox' }],
  serverGroup: ['select', 'form-select', null, {}],
  terminalModal: ['div', 'terminal-modal', null, { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'terminalTitle', hidden: '' }],
  terminalPanel: ['div', 'terminal-panel', null, {}],
  connectionDot: ['span', 'connection-dot', '', {}],
  terminalTitle: ['strong', null, '远程终端', {}],
  terminalStatus: ['small', null, '正在连接', {}],
  maximizeTerminalButton: ['button', 'toolbar-button', '□', { 'aria-label': '最大化终端', title: '最大化终端' }],
  disconnectButton: ['button', 'danger-button', '断开连接', {}],
  closeTerminalButton: ['button', 'toolbar-button close-button', '×', { 'aria-label': '关闭终端', title: '关闭终端' }],
  terminal: ['div', 'terminal-container', null, { 'aria-label': 'SSH 远程终端' }],
  quickCommandSelect: ['select', null, null, { 'aria-label': '选择快捷命令' }],
  commandInput: ['input', null, null, { type: 'text', maxlength: '4096', placeholder: '输入命令，按 Enter 发送', autocomplete: 'off', spellcheck: 'false' }],
  sendCommandButton: ['button', 'send-command-button', '发送', { disabled: '' }],
  terminalMessage: ['div', 'terminal-message', '', { role: 'status', 'aria-live': 'polite', hidden: '' }],
  serverContextMenu: ['div', 'server-context-menu', null, { role: 'menu', hidden: '' }],
  deleteServerMenuItem: ['button', null, '删除服务器', { role: 'menuitem' }],
};

test('every element of the page with its kind, class, text and attributes', async () => {
  const app = await openPage();
  const { page } = app;
  const found = await page.evaluate((ids) => {
    const out = {};
    for (const id of ids) {
      const el = document.getElementById(id);
      out[id] = el && {
        tag: el.tagName.toLowerCase(),
        className: el.className,
        text: el.textContent.replace(/\s+/g, ' ').trim(),
        attributes: Object.fromEntries([...el.attributes].map((a) => [a.name, a.value])),
      };
    }
    return out;
  }, Object.keys(elements));
  for (const [id, [tag, className, text, attributes]] of Object.entries(elements)) {
    const el = found[id];
    assert.ok(el, `#${id} exists`);
    assert.equal(el.tag, tag, `#${id} kind`);
    if (className !== null) assert.equal(el.className, className, `#${id} class`);
    if (text !== null) assert.equal(el.text, text, `#${id} text`);
    for (const [name, value] of Object.entries(attributes)) assert.equal(el.attributes[name], value, `#${id}[${name}]`);
  }

  const structure = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name=viewport]').content,
    colorScheme: document.querySelector('meta[name=color-scheme]').content,
    title: document.title,
    bodyOrder: [...document.body.children].map((el) => el.id || el.className),
    h1: [...document.querySelectorAll('h1')].map((el) => el.textContent),
    kickers: [...document.querySelectorAll('.eyebrow, .section-kicker')].map((el) => el.textContent),
    panelHeading: document.querySelector('.server-panel h2').textContent,
    defaults: [document.getElementById('port').value, document.getElementById('username').value],
    quickFirst: [document.getElementById('quickCommandSelect').options[0].value, document.getElementById('quickCommandSelect').options[0].textContent],
    switchAttrs: ['role', 'aria-label'].map((a) => document.querySelector('.server-system-switch').getAttribute(a)),
    tabsAttrs: ['role', 'aria-label'].map((a) => document.querySelector('.connection-tabs').getAttribute(a)),
    fields: [...document.querySelectorAll('#connectionForm input, #connectionForm select')].map((el) => el.id),
    checkmark: document.querySelector('.security-note > span').textContent,
    arrowHidden: document.querySelector('#connectButton [aria-hidden=true]').textContent,
    portInRow: document.getElementById('port').closest('.form-row') === document.getElementById('username').closest('.form-row'),
    toggleInField: document.getElementById('togglePassword').parentElement.contains(document.getElementById('password')),
    methodBesidePassword: document.getElementById('authMethod').closest('.form-row') === document.getElementById('password').closest('.form-row'),
    terminalRows: [...document.getElementById('terminalPanel').children].map((el) => el.id || el.className),
  }));
  assert.deepEqual(structure, {
    lang: 'zh-CN',
    charset: 'UTF-8',
    viewport: 'width=device-width, initial-scale=1.0',
    colorScheme: 'dark',
    title: 'QEL',
    bodyOrder: ['app-shell', 'terminalModal', 'serverContextMenu'],
    h1: ['QEL'],
    kickers: ['SSH CLIENT', 'SERVERS', 'QUICK CONNECT'],
    panelHeading: '我的服务器',
    defaults: ['22', 'root'],
    quickFirst: ['', '快捷命令'],
    switchAttrs: ['tablist', '服务器系统分类'],
    tabsAttrs: ['tablist', '连接类型'],
    fields: ['serverName', 'host', 'port', 'username', 'authMethod', 'password', 'keyFile', 'rememberPassword', 'rdpFullscreen', 'serverGroup'],
    checkmark: '✓',
    arrowHidden: '↗',
    portInRow: true,
    toggleInField: true,
    methodBesidePassword: true,
    terminalRows: ['terminal-toolbar', 'terminal', 'command-bar'],
  });

  // Hidden things stay out of view; the page loads without CSP or script errors.
  for (const id of ['batchToolbar', 'terminalModal', 'serverContextMenu', 'clearPasswordButton', 'rdpFullscreenOption', 'keyFileOption', 'terminalMessage']) {
    assert.equal(await page.isVisible(`#${id}`), false, `#${id} hidden`);
  }
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('start-up: terminal and quick commands first, badge and list only after both subscriptions', async () => {
  const app = await openPage({ holdListens: ['ssh-output', 'ssh-status'], waitReady: false });
  const { page } = app;
  await until(() => app.listens().length === 1);
  const early = await page.evaluate(() => ({
    terminal: Boolean(document.querySelector('#terminal .xterm')),
    options: document.getElementById('quickCommandSelect').options.length,
    badge: document.getElementById('platformBadge').textContent,
    list: document.getElementById('serverList').childElementCount,
  }));
  assert.deepEqual(early, { terminal: true, options: 14, badge: '正在检测系统', list: 0 });
  assert.deepEqual(app.listens(), ['ssh-output'], 'ssh-status waits for ssh-output');

  app.release('ssh-output');
  await until(() => app.listens().length === 2);
  assert.deepEqual(app.listens(), ['ssh-output', 'ssh-status']);
  await frames(page);
  assert.equal(await page.textContent('#platformBadge'), '正在检测系统');
  assert.equal(await page.$eval('#serverList', (el) => el.childElementCount), 0);

  app.release('ssh-status');
  await until(async () => (await page.textContent('#platformBadge')) !== '正在检测系统');
  assert.ok((await page.$eval('#serverList', (el) => el.childElementCount)) > 0, 'the list is drawn');
  await app.close();
});

test('a failed subscription leaves badge and list undrawn and says so', async () => {
  const app = await openPage({ failListens: { 'ssh-status': 'no event channel' }, waitReady: false });
  const { page } = app;
  await until(async () => (await page.textContent('#formMessage')) !== '');
  assert.match(await page.textContent('#formMessage'), /no event channel/);
  assert.equal(await page.textContent('#platformBadge'), '正在检测系统');
  await app.close();
});

// The badge names the shell's platform; the web view's own user agent has no say.
test('platform badge', async (t) => {
  const windowsAgent = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/126.0';
  const linuxAgent = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';
  for (const { name, platform, userAgent, expected } of [
    { name: 'Windows shell, Linux user agent', platform: 'Windows', userAgent: linuxAgent, expected: 'Windows' },
    { name: 'Linux shell, Windows user agent', platform: 'Linux', userAgent: windowsAgent, expected: 'Linux' },
    { name: 'a shell that names no platform', platform: undefined, userAgent: windowsAgent, expected: 'Linux' },
    { name: 'a platform the page does not know', platform: 'macOS', userAgent: windowsAgent, expected: 'Linux' },
  ]) {
    await t.test(name, async () => {
      const app = await openPage({ platform, userAgent });
      assert.equal(await app.page.textContent('#platformBadge'), expected);
      await app.close();
    });
  }
});

// Layout facts at one viewport size.
async function measure(page) {
  return page.evaluate(() => {
    const css = (selector, property) => getComputedStyle(document.querySelector(selector)).getPropertyValue(property);
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    const server = box('.server-panel');
    const connect = box('.connect-panel');
    return {
      columns: css('.content-grid', 'grid-template-columns').split(' ').length,
      side: server.right <= connect.left + 1 && Math.abs(server.top - connect.top) < 1,
      stacked: server.bottom <= connect.top + 1,
      bodyOverflow: css('body', 'overflow-y'),
      description: css('#connectionDescription', 'display'),
      descriptionSize: css('#connectionDescription', 'font-size'),
      note: css('.security-note', 'display'),
      h1: css('h1', 'font-size'),
      h2: css('#connectionTitle', 'font-size'),
      kicker: css('.section-kicker', 'font-size'),
      eyebrow: css('.eyebrow', 'font-size'),
      formGap: css('#connectionForm', 'row-gap'),
      messageHeight: css('#formMessage', 'min-height'),
      cardRadius: css('.content-grid', 'border-top-left-radius'),
      shellWidth: box('.app-shell').width,
      portBesideUser: Math.abs(box('#port').top - box('#username').top) < 1,
      buttonsStacked: box('#saveButton').bottom <= box('#connectButton').top + 1,
      pageScrollable: document.scrollingElement.scrollHeight > innerHeight,
    };
  });
}

test('responsive layout at the breakpoints', async (t) => {
  await t.test('701 px wide: two columns; 700 px: one column and a scrolling page', async () => {
    const wide = await openPage({ viewport: { width: 701, height: 900 } });
    const a = await measure(wide.page);
    assert.equal(a.columns, 2);
    assert.ok(a.side);
    assert.equal(a.bodyOverflow, 'hidden');
    await wide.close();

    const narrow = await openPage({ viewport: { width: 700, height: 900 } });
    const b = await measure(narrow.page);
    assert.equal(b.columns, 1);
    assert.ok(b.stacked, 'server panel above the connect panel');
    assert.equal(b.bodyOverflow, 'auto');
    assert.equal(b.shellWidth, 560);
    assert.ok(b.pageScrollable);
    await narrow.close();
  });

  await t.test('700 px high: compact, description still shown; 701 px high: description and note hidden', async () => {
    const low = await openPage({ viewport: { width: 1120, height: 700 } });
    const a = await measure(low.page);
    assert.equal(a.description, 'block');
    assert.equal(a.descriptionSize, '12px');
    assert.equal(a.note, 'flex');
    assert.equal(a.h1, '22px');
    assert.equal(a.eyebrow, '9px');
    assert.equal(a.cardRadius, '16px');
    assert.equal(a.formGap, '10px');
    await low.close();

    const higher = await openPage({ viewport: { width: 1120, height: 701 } });
    const b = await measure(higher.page);
    assert.equal(b.description, 'none');
    assert.equal(b.note, 'none');
    assert.equal(b.h1, '26px');
    assert.equal(b.formGap, '11px');
    await higher.close();

    const tall = await openPage({ viewport: { width: 1120, height: 801 } });
    const c = await measure(tall.page);
    assert.equal(c.description, 'block');
    assert.equal(c.descriptionSize, '14px');
    assert.equal(c.note, 'flex');
    await tall.close();
  });

  await t.test('640 px high: smaller headings and kickers, shorter message line', async () => {
    const app = await openPage({ viewport: { width: 1120, height: 640 } });
    const m = await measure(app.page);
    assert.deepEqual(
      [m.description, m.note, m.h2, m.kicker, m.eyebrow, m.formGap, m.messageHeight, m.bodyOverflow],
      ['none', 'none', '19px', '9px', '9px', '8px', '16px', 'hidden'],
    );
    await app.close();
  });

  await t.test('440 px wide: stacked fields and buttons; the terminal window fills the screen', async () => {
    const app = await openPage({ viewport: { width: 440, height: 800 } });
    const { page } = app;
    const m = await measure(page);
    assert.equal(m.portBesideUser, false);
    assert.equal(m.buttonsStacked, true);
    const widths = await page.evaluate(() =>
      ['saveButton', 'connectButton', 'connectionForm'].map((id) => document.getElementById(id).getBoundingClientRect().width),
    );
    assert.equal(widths[0], widths[2]);
    assert.equal(widths[1], widths[2]);

    await page.fill('#host', '10.0.0.5');
    await page.fill('#password', 'secret');
    await page.click('#connectButton');
    await page.waitForSelector('#terminalModal:not([hidden])');
    const panel = await page.locator('#terminalPanel').boundingBox();
    assert.deepEqual(panel, { x: 0, y: 0, width: 440, height: 800 });
    assert.equal(await page.isVisible('#terminalStatus'), false);
    const select = await page.locator('#quickCommandSelect').boundingBox();
    const input = await page.locator('#commandInput').boundingBox();
    assert.ok(select.y + select.height <= input.y, 'quick commands on their own row');
    await app.close();
  });

  await t.test('441 px wide: fields side by side again', async () => {
    const app = await openPage({ viewport: { width: 441, height: 800 } });
    const m = await measure(app.page);
    assert.equal(m.portBesideUser, true);
    assert.equal(m.buttonsStacked, false);
    await app.close();
  });
});

test('status dot colour by data-status', async () => {
  const app = await openPage();
  const colours = await app.page.evaluate(() => {
    const dot = document.getElementById('connectionDot');
    const out = {};
    for (const status of [null, 'connecting', 'connected', 'error', 'disconnected', 'anything']) {
      if (status === null) dot.removeAttribute('data-status');
      else dot.dataset.status = status;
      const style = getComputedStyle(dot);
      out[status ?? 'absent'] = [style.backgroundColor, style.boxShadow !== 'none'];
    }
    return out;
  });
  const amber = ['rgb(229, 184, 78)', true];
  const red = ['rgb(229, 103, 103)', false];
  assert.deepEqual(colours, {
    absent: amber,
    connecting: amber,
    connected: ['rgb(69, 208, 177)', true],
    error: red,
    disconnected: red,
    anything: amber,
  });
  await app.close();
});

test('palette and typography of the main parts', async () => {
  const app = await openPage();
  const styles = await app.page.evaluate(() => {
    const css = (selector, property) => getComputedStyle(document.querySelector(selector)).getPropertyValue(property);
    return {
      bodyColour: css('body', 'color'),
      bodyFont: css('body', 'font-family'),
      kicker: [css('.section-kicker', 'color'), css('.section-kicker', 'font-weight'), css('.section-kicker', 'letter-spacing')],
      activeTab: [css('#linuxServerTab', 'color'), css('#linuxServerTab', 'background-color')],
      inactiveTab: css('#windowsServerTab', 'color'),
      input: [css('#host', 'background-color'), css('#host', 'border-top-color'), css('#host', 'color')],
      primary: [css('#connectButton', 'background-color'), css('#connectButton', 'color')],
      card: [css('.content-grid', 'background-color'), css('.content-grid', 'border-top-left-radius')],
      panel: css('.server-panel', 'background-color'),
      commandInputFont: css('#commandInput', 'font-family'),
      emptyMessageHeight: document.getElementById('formMessage').getBoundingClientRect().height,
      boxSizing: css('.server-panel', 'box-sizing'),
    };
  });
  assert.deepEqual(styles, {
    bodyColour: 'rgb(245, 247, 251)',
    bodyFont: 'Inter, "Segoe UI", "PingFang SC", "Microsoft YaHei", sans-serif',
    kicker: ['rgb(69, 208, 177)', '800', '2.2px'],
    activeTab: ['rgb(7, 18, 15)', 'rgb(69, 208, 177)'],
    inactiveTab: 'rgb(130, 145, 161)',
    input: ['rgb(11, 17, 24)', 'rgb(41, 54, 70)', 'rgb(238, 242, 247)'],
    primary: ['rgb(69, 208, 177)', 'rgb(7, 18, 15)'],
    card: ['rgba(12, 17, 24, 0.93)', '20px'],
    panel: 'rgb(13, 19, 27)',
    commandInputFont: '"Cascadia Mono", Consolas, monospace',
    emptyMessageHeight: 20,
    boxSizing: 'border-box',
  });
  await app.close();
});

// Left to the engine, a drop-down is drawn by the desktop theme (WebKitGTK paints a
// grey button; the window test checks the pixels there). Each select takes the look
// of the field beside it, with an arrow of the page's own.
test('the drop-down fields are drawn by the page like the fields beside them', async () => {
  const app = await openPage();
  const look = await app.page.evaluate(() => {
    const props = ['appearance', 'background-color', 'border-top-color', 'border-top-left-radius', 'color'];
    const of = (id) => {
      const style = getComputedStyle(document.getElementById(id));
      return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
    };
    const arrow = (id) => getComputedStyle(document.getElementById(id)).backgroundImage.startsWith('conic-gradient');
    return {
      group: of('serverGroup'),
      host: of('host'),
      quick: of('quickCommandSelect'),
      command: of('commandInput'),
      batch: of('batchGroupSelect'),
      arrows: ['serverGroup', 'quickCommandSelect', 'batchGroupSelect'].map(arrow),
    };
  });
  const field = (style) => ({ ...style, appearance: 'none' });
  assert.deepEqual(look.group, field(look.host));
  assert.deepEqual(look.quick, field(look.command));
  assert.deepEqual(look.batch, { ...field(look.host), 'border-top-left-radius': '8px' });
  assert.deepEqual(look.arrows, [true, true, true]);
  await app.close();
});

const SERVERS_KEY = 'qel-ssh-assistant.servers.v1';
const GROUPS_KEY = 'qel-ssh-assistant.groups.v1';

const savedServers = [
  { id: '1b1c7b52-55a3-4c35-9d40-8f1b86bd0a01', name: '香港生产服务器', host: 'hk.example.com', port: 22, username: 'root', protocol: 'ssh', hasPassword: true },
  { id: '1b1c7b52-55a3-4c35-9d40-8f1b86bd0a02', name: '东京备份节点（这是一个非常长的服务器名称用于检查省略号）', host: '203.0.113.20', port: 2222, username: 'admin', protocol: 'ssh', hasPassword: false },
  { id: '1b1c7b52-55a3-4c35-9d40-8f1b86bd0a03', name: '', host: 'db-01.internal.example', port: 22, username: 'deploy', protocol: 'ssh', hasPassword: false, groupId: 'a7f3c9e2-1d4b-4e8a-9c2f-0b5d6e7f8a90' },
  { id: '1b1c7b52-55a3-4c35-9d40-8f1b86bd0a04', name: '办公室电脑', host: '192.0.2.8', port: 3389, username: 'Administrator', protocol: 'rdp', hasPassword: true },
];
const savedGroups = [
  { id: 'a7f3c9e2-1d4b-4e8a-9c2f-0b5d6e7f8a90', protocol: 'ssh', name: '数据库集群（华东区域主备节点与只读副本）', collapsed: false },
];

test('long server and group names are cut with an ellipsis on one line', async () => {
  const app = await openPage({
    storage: { [SERVERS_KEY]: JSON.stringify(savedServers), [GROUPS_KEY]: JSON.stringify(savedGroups) },
  });
  const cut = await app.page.evaluate(() =>
    [...document.querySelectorAll('.server-copy strong, .folder-heading strong')]
      .filter((el) => el.scrollWidth > el.clientWidth)
      .map((el) => [el.textContent, getComputedStyle(el).textOverflow, getComputedStyle(el).whiteSpace]),
  );
  assert.ok(cut.some(([text]) => text.startsWith('东京备份节点')), JSON.stringify(cut));
  assert.ok(cut.some(([text]) => text.startsWith('数据库集群')), JSON.stringify(cut));
  for (const [, overflow, space] of cut) assert.deepEqual([overflow, space], ['ellipsis', 'nowrap']);
  await app.close();
});

test('screenshots of the main page at 1120×760', async () => {
  mkdirSync(artifactsDir, { recursive: true });
  const empty = await openPage();
  await frames(empty.page);
  await empty.page.screenshot({ path: join(artifactsDir, 'main-empty.png') });
  await empty.close();

  const app = await openPage({
    storage: { [SERVERS_KEY]: JSON.stringify(savedServers), [GROUPS_KEY]: JSON.stringify(savedGroups) },
    answers: { has_server_password: true },
  });
  const { page } = app;
  await page.click('.server-item');
  await until(async () => (await page.getAttribute('#password', 'placeholder')) !== '正在检查已保存密码……');
  await frames(page);
  await page.screenshot({ path: join(artifactsDir, 'main-servers.png') });

  await page.setViewportSize({ width: 1120, height: 900 });
  await frames(page);
  await page.screenshot({ path: join(artifactsDir, 'main-tall.png') });
  await page.setViewportSize({ width: 1120, height: 760 });

  await page.click('.server-item', { button: 'right' });
  await page.waitForSelector('#serverContextMenu:not([hidden])');
  await page.hover('#deleteServerMenuItem');
  await page.screenshot({ path: join(artifactsDir, 'main-context-menu.png') });
  await page.keyboard.press('Escape');

  await page.click('#rdpModeButton');
  await page.click('#windowsServerTab').catch(() => {});
  await frames(page);
  await page.screenshot({ path: join(artifactsDir, 'main-rdp.png') });
  assert.deepEqual(app.errors(), []);
  await app.close();

  const narrow = await openPage({ viewport: { width: 700, height: 760 } });
  await narrow.page.screenshot({ path: join(artifactsDir, 'main-narrow.png'), fullPage: true });
  await narrow.close();
});
