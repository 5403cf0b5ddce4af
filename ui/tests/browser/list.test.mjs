// The server list panel in Chromium with a scripted bridge: drawing, groups, loading
// and connecting from the list, the context menu, drag and drop, and batch mode.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { TEXTS } from '../support/texts.mjs';
import { closeBrowser, deferred, fail, until, untilEqual } from './support/harness.mjs';
import {
  formState,
  group,
  item,
  loadFromList,
  message,
  openWith,
  screenshot,
  server,
  storedGroups,
  storedServers,
} from './formFixtures.mjs';

after(closeBrowser);

// What the list shows: per section its heading and the titles of its items.
function drawnTree(page) {
  return page.$$eval('#serverList .system-group > section', (sections) =>
    sections.map((section) => ({
      heading: section.querySelector('.folder-heading strong').textContent,
      arrow: section.querySelector('.folder-heading .tree-button').textContent,
      items: [...section.querySelectorAll('.server-item .server-copy strong')].map((node) => node.textContent),
    })),
  );
}

const titles = async (page) => (await drawnTree(page)).map((section) => section.items);

test('drawing: counts, tabs, ungrouped first, groups in stored order, collapsed groups', async () => {
  const g1 = group({ name: 'Web' });
  const g2 = group({ name: 'DB', collapsed: true });
  const w1 = group({ name: 'Desktops', protocol: 'rdp' });
  const servers = [
    server({ name: 'web-1', groupId: g1.id, hasPassword: true, host: 'w1.example', username: 'deploy', port: 2222 }),
    server({ name: '', host: 'bare.example' }),
    server({ name: 'db-1', groupId: g2.id }),
    server({ name: 'lost', groupId: 'no-such-group' }),
    server({ name: 'win-in-linux-group?', protocol: 'rdp', groupId: g1.id }),
    { ...server({ name: 'old' }), protocol: undefined },
    server({ name: 'web-2', groupId: g1.id }),
    server({ name: 'pc', protocol: 'rdp', groupId: w1.id }),
  ];
  const app = await openWith({ servers, groups: [g2, w1, g1] });
  const { page } = app;

  assert.equal(await page.textContent('#linuxServerCount'), '6');
  assert.equal(await page.textContent('#windowsServerCount'), '2');
  assert.deepEqual(await drawnTree(page), [
    { heading: '未分组 (3)', arrow: '▾', items: ['bare.example', 'lost', 'old'] },
    { heading: 'DB (1)', arrow: '▸', items: [] },
    { heading: 'Web (2)', arrow: '▾', items: ['web-1', 'web-2'] },
  ]);
  const first = item(servers[0].id);
  assert.equal(await page.textContent(`${first} small`), 'deploy@w1.example:2222 · 密码已保存');
  assert.equal(await page.getAttribute(first, 'title'), '单击编辑，双击连接；按住拖动排序或移动分组；右键可删除');
  assert.equal(await page.getAttribute(first, 'draggable'), 'true');
  assert.equal(await page.$$eval('.folder-heading', (h) => h.map((x) => x.querySelectorAll('.tree-button').length).join()), '1,3,3');
  await screenshot(page, 'list-linux-groups');

  // Collapsing and expanding are stored.
  await page.click(`.folder-heading:has-text("Web") .tree-button >> nth=0`);
  assert.equal((await storedGroups(app)).find((g) => g.id === g1.id).collapsed, true);
  assert.deepEqual(await titles(page), [['bare.example', 'lost', 'old'], [], []]);
  await page.click(`.folder-heading:has-text("DB") .tree-button >> nth=0`);
  assert.deepEqual(await titles(page), [['bare.example', 'lost', 'old'], ['db-1'], []]);

  await page.click('#windowsServerTab');
  assert.equal(await page.getAttribute('#windowsServerTab', 'aria-selected'), 'true');
  assert.equal(await page.evaluate(() => document.getElementById('linuxServerTab').classList.contains('is-active')), false);
  assert.deepEqual(await drawnTree(page), [
    { heading: '未分组 (1)', arrow: '▾', items: ['win-in-linux-group?'] },
    { heading: 'Desktops (1)', arrow: '▾', items: ['pc'] },
  ]);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('groups: new, rename and delete through their dialogs', async () => {
  const g = group({ name: 'Old name' });
  const s = server({ name: 'in-group', groupId: g.id });
  const app = await openWith({ servers: [s], groups: [g] });
  const { page } = app;

  app.answerDialogs('  Fresh  ');
  await page.click('#newGroupButton');
  app.answerDialogs('   ');
  await page.click('#newGroupButton');
  await page.click('#windowsServerTab');
  app.answerDialogs(false);
  await page.click('#newGroupButton');
  await page.click('#linuxServerTab');
  assert.deepEqual(
    app.dialogs().map((d) => [d.type, d.message]),
    [
      ['prompt', '输入 Linux服务器分组名称：'],
      ['prompt', '输入 Linux服务器分组名称：'],
      ['prompt', '输入 Windows服务器分组名称：'],
    ],
  );
  assert.deepEqual((await storedGroups(app)).map((x) => [x.name, x.protocol]), [['Old name', 'ssh'], ['Fresh', 'ssh']]);
  assert.deepEqual((await formState(page)).groupOptions, ['未分组', 'Old name', 'Fresh']);

  // The form's group select follows the groups: a rename keeps its choice.
  await page.selectOption('#serverGroup', { label: 'Fresh' });
  app.answerDialogs('Renamed');
  await page.click('.folder-heading:has-text("Old name") [title="重命名分组"]');
  assert.deepEqual(app.dialogs().at(-1), { type: 'prompt', message: '修改分组名称：', defaultValue: 'Old name' });
  assert.equal((await drawnTree(page))[1].heading, 'Renamed (1)');
  let form = await formState(page);
  assert.deepEqual(form.groupOptions, ['未分组', 'Renamed', 'Fresh']);
  assert.equal(form.group, (await storedGroups(app))[1].id);

  app.answerDialogs(false);
  await page.click('.folder-heading:has-text("Renamed") [title="删除分组"]');
  assert.equal(app.dialogs().at(-1).message, '删除分组“Renamed”？其中的服务器会移动到未分组。');
  assert.equal((await storedGroups(app)).length, 2);
  app.answerDialogs(true);
  await page.click('.folder-heading:has-text("Renamed") [title="删除分组"]');
  assert.deepEqual((await drawnTree(page)).map((x) => x.heading), ['未分组 (1)', 'Fresh (0)']);
  assert.equal((await storedServers(app))[0].groupId, undefined);
  form = await formState(page);
  assert.deepEqual([form.groupOptions, form.group], [['未分组', 'Fresh'], '']);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('a 101st group is refused with a message, like a 101st server', async () => {
  const full = Array.from({ length: 100 }, (_, i) => group({ name: `G${i}`, protocol: i % 2 ? 'rdp' : 'ssh' }));
  const app = await openWith({ groups: full });
  const { page } = app;
  const headings = async () => (await drawnTree(page)).map((section) => section.heading);
  const drawn = await headings();

  await page.click('#newGroupButton');
  // Refused before a name is asked for: nothing to type in vain.
  assert.deepEqual(await message(page), { text: TEXTS.groupLimit, type: 'error' });
  assert.deepEqual(app.dialogs(), []);
  assert.deepEqual(await storedGroups(app), full);
  assert.deepEqual(await headings(), drawn);

  // With one deleted, the next one is created as usual.
  app.answerDialogs(true);
  await page.click('.folder-heading:has-text("G0 (0)") [title="删除分组"]');
  app.answerDialogs('第一百个');
  await page.click('#newGroupButton');
  assert.equal(app.dialogs().at(-1).type, 'prompt');
  const stored = await storedGroups(app);
  assert.deepEqual([stored.length, stored.at(-1).name], [100, '第一百个']);
  assert.equal((await headings()).at(-1), '第一百个 (0)');
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('click loads a server; double-click connects or asks for the password', async () => {
  const win = server({ name: 'desk', host: 'desk.example', protocol: 'rdp', port: 3389, username: 'Administrator' });
  const linux = server({ name: 'box', host: 'box.example', hasPassword: true });
  const app = await openWith({
    servers: [win, linux],
    answers: { has_server_password: (args) => args.serverId === linux.id },
  });
  const { page } = app;

  await loadFromList(app, linux.id);
  assert.equal(await page.getAttribute(item(linux.id), 'class'), 'server-item is-active');
  assert.equal((await formState(page)).host, 'box.example');

  await page.dblclick(item(linux.id));
  await untilEqual(() => app.calls('start_ssh_session').length, 1);
  assert.equal(app.calls('connect_ssh')[0].args.credentialId, linux.id);
  assert.equal(app.calls('connect_ssh').length, 1);
  await page.click('#closeTerminalButton');

  // A Windows server without a saved password: loaded, told, focused, not opened.
  await page.click('#windowsServerTab');
  await page.dblclick(item(win.id));
  await untilEqual(async () => (await message(page)).text, TEXTS.noSavedPassword);
  assert.equal((await message(page)).type, 'info');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  assert.equal((await formState(page)).port, '3389');
  assert.equal(await page.textContent('#connectButtonText'), '打开远程桌面');
  assert.deepEqual(app.calls('open_rdp'), []);

  // The stored mark follows the credential store's answer.
  assert.equal((await storedServers(app)).find((s) => s.id === linux.id).hasPassword, true);
  app.setAnswer('has_server_password', false);
  await page.click('#linuxServerTab');
  await loadFromList(app, linux.id);
  await until(async () => (await storedServers(app)).find((s) => s.id === linux.id).hasPassword === false);
  assert.equal(await page.textContent(`${item(linux.id)} small`), 'root@box.example:22');
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('context menu: placement inside the window, closing, deleting', async () => {
  const named = server({ name: 'named', host: 'named.example' });
  const bare = server({ name: '', host: 'bare.example' });
  const app = await openWith({ servers: [named, bare] });
  const { page } = app;
  const menuBox = () => page.$eval('#serverContextMenu', (m) => (m.hidden ? null : m.getBoundingClientRect().toJSON()));

  // A right-click near the lower right corner keeps the far edges 8 px inside.
  await page.evaluate(
    (sel) =>
      document.querySelector(sel).dispatchEvent(
        new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 1115, clientY: 755 }),
      ),
    item(named.id),
  );
  const box = await menuBox();
  assert.equal(box.right, 1120 - 8);
  assert.equal(box.bottom, 760 - 8);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'deleteServerMenuItem');
  await screenshot(page, 'list-context-menu');

  // Opened at the pointer where there is room.
  await page.click(item(named.id), { button: 'right', position: { x: 20, y: 10 } });
  const itemBox = await page.$eval(item(named.id), (el) => el.getBoundingClientRect().toJSON());
  const opened = await menuBox();
  // Pointer coordinates are whole pixels; the item may sit on a fraction.
  assert.ok(Math.abs(opened.left - (itemBox.left + 20)) <= 1.5, `left ${opened.left}`);
  assert.ok(Math.abs(opened.top - (itemBox.top + 10)) <= 1.5, `top ${opened.top}`);

  await page.keyboard.press('Escape');
  assert.equal(await menuBox(), null);
  await page.click(item(named.id), { button: 'right' });
  await page.mouse.click(900, 100);
  assert.equal(await menuBox(), null);
  await page.click(item(named.id), { button: 'right' });
  await page.$eval('#serverList', (list) => list.dispatchEvent(new Event('scroll')));
  assert.equal(await menuBox(), null);

  // Deleting asks with the name, or the host when there is none.
  app.answerDialogs(false);
  await page.click(item(bare.id), { button: 'right' });
  await page.click('#deleteServerMenuItem');
  assert.equal(app.dialogs().at(-1).message, TEXTS.confirmDelete('bare.example'));
  assert.equal(await menuBox(), null);
  assert.deepEqual(app.calls('delete_server_password'), []);

  app.answerDialogs(true);
  app.setAnswer('delete_server_password', fail('凭据管理器不可用'));
  await page.click(item(named.id), { button: 'right' });
  await page.click('#deleteServerMenuItem');
  await untilEqual(async () => (await message(page)).text, TEXTS.serverDeleted);
  assert.equal(app.dialogs().at(-1).message, TEXTS.confirmDelete('named'));
  assert.deepEqual(app.calls('delete_server_password'), [{ cmd: 'delete_server_password', args: { serverId: named.id } }]);
  assert.deepEqual((await storedServers(app)).map((s) => s.id), [bare.id], 'a failed password delete keeps nothing');
  assert.equal(await page.textContent('#linuxServerCount'), '1');
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('deleting the loaded server resets the form, singly and in a batch', async () => {
  const a = server({ name: 'a', host: 'a.example', protocol: 'rdp', port: 3389, username: 'Administrator' });
  const b = server({ name: 'b', host: 'b.example' });
  const app = await openWith({ servers: [a, b] });
  const { page } = app;
  await page.click('#windowsServerTab');
  await loadFromList(app, a.id);
  app.answerDialogs(true);
  await page.click(item(a.id), { button: 'right' });
  await page.click('#deleteServerMenuItem');
  await untilEqual(async () => (await message(page)).text, TEXTS.serverDeleted);
  let form = await formState(page);
  assert.deepEqual([form.host, form.port, form.username], ['', '22', 'root']);
  assert.equal(await page.getAttribute('#linuxServerTab', 'aria-selected'), 'true');

  await loadFromList(app, b.id);
  await page.click('#batchManageButton');
  await page.check(`${item(b.id)} .server-select`);
  app.answerDialogs(true);
  await page.click('#batchDeleteButton');
  await untilEqual(async () => (await message(page)).text, TEXTS.selectionDeleted);
  form = await formState(page);
  assert.deepEqual([form.host, form.port], ['', '22']);
  assert.deepEqual(await storedServers(app), []);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('drag and drop within one system', async () => {
  const g = group({ name: 'Group' });
  const s1 = server({ name: 's1' });
  const s2 = server({ name: 's2' });
  const s3 = server({ name: 's3' });
  const inGroup = server({ name: 'g1', groupId: g.id });
  const win = server({ name: 'w', protocol: 'rdp' });
  const app = await openWith({ servers: [s1, win, s2, inGroup, s3], groups: [g] });
  const { page } = app;
  const ungroupedHeading = '.folder-heading:has-text("未分组")';
  const groupHeading = '.folder-heading:has-text("Group")';

  await page.dragAndDrop(item(s1.id), item(s2.id));
  assert.deepEqual(await titles(page), [['s1', 's2', 's3'], ['g1']], 'onto the item below: unchanged');

  await page.dragAndDrop(item(s2.id), item(s1.id));
  assert.deepEqual(await titles(page), [['s2', 's1', 's3'], ['g1']], 'onto the item above: swapped');

  await page.dragAndDrop(item(s2.id), ungroupedHeading);
  assert.deepEqual(await titles(page), [['s1', 's3', 's2'], ['g1']], 'onto its own heading: to the end');

  await page.dragAndDrop(item(s3.id), item(inGroup.id));
  assert.deepEqual(await titles(page), [['s1', 's2'], ['s3', 'g1']], 'onto an item of a group: before it, in it');

  await page.dragAndDrop(item(s1.id), groupHeading);
  assert.deepEqual(await titles(page), [['s2'], ['s3', 'g1', 's1']]);
  const stored = await storedServers(app);
  assert.equal(stored.find((s) => s.id === s1.id).groupId, g.id);
  assert.equal(stored.find((s) => s.id === win.id).protocol, 'rdp', 'the other system is untouched');

  // No drag marks are left behind, and a double-click works again after a drop.
  assert.equal(await page.$$eval('.is-dragging, .is-drop-target', (n) => n.length), 0);
  await page.fill('#password', 'x');
  app.clearCalls();
  await page.dblclick(item(s2.id));
  await untilEqual(async () => (await message(page)).text, TEXTS.noSavedPassword);

  // While dragging: the marks, and an item of the other system is no target.
  await page.hover(item(s2.id));
  await page.mouse.down();
  await page.hover(item(s3.id));
  // The emulated drag sends a dragover only for a move inside the element it has
  // entered (a real one sends them on a timer): enter, then move across it.
  await page.hover(item(inGroup.id));
  const target = await page.locator(item(inGroup.id)).boundingBox();
  await page.mouse.move(target.x + 20, target.y + 10, { steps: 3 });
  await until(() => page.$eval(item(inGroup.id), (el) => el.classList.contains('is-drop-target')));
  assert.equal(await page.$eval(item(s2.id), (el) => el.classList.contains('is-dragging')), true);
  await screenshot(page, 'list-dragging');
  await page.mouse.up();
  assert.equal(await page.$$eval('.is-dragging, .is-drop-target', (n) => n.length), 0);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('a drag that carries files is refused before any part of the page takes it', async () => {
  const s1 = server({ name: 's1' });
  const s2 = server({ name: 's2' });
  const app = await openWith({ servers: [s1, s2] });
  const { page } = app;
  // A file dragged in from outside, over an item, the host field and the
  // page's background: each time accepted with no effect (so the engine does
  // not open the file in place of the page) and seen by nothing below.
  const fileDrag = (selector) =>
    page.$eval(selector, (target) => {
      const data = new DataTransfer();
      data.items.add(new File(['x'], 'notes.txt', { type: 'text/plain' }));
      const seen = [];
      const sink = (event) => seen.push(event.type);
      target.addEventListener('dragover', sink);
      target.addEventListener('drop', sink);
      const send = (type) => {
        const event = new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true });
        target.dispatchEvent(event);
        return event.defaultPrevented;
      };
      const over = send('dragover');
      const effect = data.dropEffect;
      const drop = send('drop');
      target.removeEventListener('dragover', sink);
      target.removeEventListener('drop', sink);
      return { over, effect, drop, seen, marks: document.querySelectorAll('.is-drop-target').length };
    });
  const refused = { over: true, effect: 'none', drop: true, seen: [], marks: 0 };
  for (const selector of [item(s2.id), '#host', 'body']) {
    assert.deepEqual(await fileDrag(selector), refused, selector);
  }
  // Also while one of the page's own drags is under way.
  await page.hover(item(s1.id));
  await page.mouse.down();
  await page.hover(item(s2.id));
  assert.deepEqual(await fileDrag(item(s2.id)), refused, 'during a drag of the page');
  await page.mouse.up();
  assert.deepEqual(await titles(page), [['s1', 's2']]);
  assert.equal(await page.inputValue('#host'), '');
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('batch mode: selection across systems, move, delete one password after the other', async () => {
  const lg = group({ name: 'Linux group' });
  const wg = group({ name: 'Win group', protocol: 'rdp' });
  const l1 = server({ name: 'l1' });
  const l2 = server({ name: 'l2' });
  const w1 = server({ name: 'w1', protocol: 'rdp' });
  const app = await openWith({ servers: [l1, w1, l2], groups: [lg, wg] });
  const { page } = app;
  const toolbar = () =>
    page.evaluate(() => ({
      shown: !document.getElementById('batchToolbar').hidden,
      count: document.getElementById('batchCount').textContent,
      options: [...document.getElementById('batchGroupSelect').options].map((o) => o.textContent),
      move: !document.getElementById('batchMoveButton').disabled,
      del: !document.getElementById('batchDeleteButton').disabled,
      manage: document.getElementById('batchManageButton').textContent,
    }));

  await page.click('#batchManageButton');
  assert.deepEqual(await toolbar(), { shown: true, count: '已选择 0 台', options: ['未分组'], move: false, del: false, manage: '完成' });
  assert.equal(await page.getAttribute(item(l1.id), 'title'), '');
  assert.equal(await page.getAttribute(item(l1.id), 'draggable'), 'false');
  // A click on an item in batch mode loads nothing.
  await page.click(`${item(l1.id)} .server-copy`);
  assert.equal((await formState(page)).host, '');

  await page.check(`${item(l1.id)} .server-select`);
  assert.deepEqual(await toolbar(), {
    shown: true,
    count: '已选择 1 台',
    options: ['未分组', 'Linux group'],
    move: true,
    del: true,
    manage: '完成',
  });

  // Switching the system through its tab empties the selection.
  await page.click('#windowsServerTab');
  assert.equal((await toolbar()).count, '已选择 0 台');
  // A Windows server ticked, then the new-server button brings the Linux tab: it stays ticked.
  await page.check(`${item(w1.id)} .server-select`);
  await page.click('#newServerButton');
  assert.equal(await page.getAttribute('#linuxServerTab', 'aria-selected'), 'true');
  await page.check(`${item(l2.id)} .server-select`);
  assert.deepEqual(await toolbar(), {
    shown: true,
    count: '已选择 2 台',
    options: ['不能跨系统移动'],
    move: false,
    del: true,
    manage: '完成',
  });
  await screenshot(page, 'list-batch-mixed');
  // Forced past the disabled button, the move is still refused.
  await page.$eval('#batchMoveButton', (b) => { b.disabled = false; b.click(); });
  assert.equal(app.dialogs().at(-1).message, TEXTS.noCrossSystemMove);
  assert.equal((await storedServers(app)).some((s) => s.groupId), false);

  // Move: the Linux pair into the Linux group, positions kept.
  await page.uncheck(`${item(l2.id)} .server-select`);
  await page.click('#linuxServerTab');
  await page.check(`${item(l2.id)} .server-select`);
  await page.check(`${item(l1.id)} .server-select`);
  await page.selectOption('#batchGroupSelect', lg.id);
  await page.click('#batchMoveButton');
  assert.deepEqual(await message(page), { text: TEXTS.batchMoved, type: 'success' });
  assert.deepEqual((await storedServers(app)).map((s) => [s.name, s.groupId ?? null]), [
    ['l1', lg.id],
    ['w1', null],
    ['l2', lg.id],
  ]);
  assert.deepEqual(await titles(page), [[], ['l1', 'l2']]);
  assert.equal((await toolbar()).count, '已选择 0 台');

  // Delete: cancelled does nothing; confirmed clears the passwords in ticking order,
  // each after the previous answer.
  await page.check(`${item(l2.id)} .server-select`);
  await page.check(`${item(l1.id)} .server-select`);
  app.answerDialogs(false);
  await page.click('#batchDeleteButton');
  assert.equal(app.dialogs().at(-1).message, TEXTS.confirmDeleteSelection(2));
  assert.deepEqual(app.calls('delete_server_password'), []);

  const firstAnswer = deferred();
  app.setAnswer('delete_server_password', (args) => (args.serverId === l2.id ? firstAnswer.promise : fail('gone')));
  app.answerDialogs(true);
  await page.click('#batchDeleteButton');
  await untilEqual(() => app.calls('delete_server_password').length, 1);
  // A second delete sent beside the first would be in the calls before this.
  await app.flushCalls();
  assert.deepEqual(app.calls('delete_server_password').map((c) => c.args.serverId), [l2.id]);
  assert.equal((await toolbar()).del, false, 'no second delete while one runs');
  firstAnswer.resolve(null);
  await untilEqual(async () => (await message(page)).text, TEXTS.selectionDeleted);
  assert.deepEqual(app.calls('delete_server_password').map((c) => c.args.serverId), [l2.id, l1.id]);
  assert.deepEqual((await storedServers(app)).map((s) => s.name), ['w1']);
  assert.equal((await toolbar()).shown, true, 'batch mode stays on');

  await page.click('#batchCancelButton');
  assert.deepEqual(await toolbar(), { shown: false, count: '已选择 0 台', options: ['未分组'], move: false, del: false, manage: '批量' });
  assert.equal(await page.$$eval('.server-select', (n) => n.length), 0);
  assert.deepEqual(app.errors(), []);
  await app.close();
});

test('a selection of both systems is deleted together', async () => {
  const l = server({ name: 'l' });
  const w = server({ name: 'w', protocol: 'rdp' });
  const keep = server({ name: 'keep', protocol: 'rdp' });
  const app = await openWith({ servers: [l, w, keep] });
  const { page } = app;
  await page.click('#batchManageButton');
  await page.click('#windowsServerTab');
  await page.check(`${item(w.id)} .server-select`);
  await page.click('#newServerButton');
  await page.check(`${item(l.id)} .server-select`);
  app.answerDialogs(true);
  await page.click('#batchDeleteButton');
  await untilEqual(async () => (await message(page)).text, TEXTS.selectionDeleted);
  assert.deepEqual(app.calls('delete_server_password').map((c) => c.args.serverId), [w.id, l.id]);
  assert.deepEqual((await storedServers(app)).map((s) => s.name), ['keep']);
  assert.deepEqual([await page.textContent('#linuxServerCount'), await page.textContent('#windowsServerCount')], ['0', '1']);
  assert.equal(await page.textContent('#batchCount'), '已选择 0 台');
  assert.deepEqual(app.errors(), []);
  await app.close();
});
