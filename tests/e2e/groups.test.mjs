// Groups as the user handles them: create one, drag servers into it with the
// real pointer, collapse, rename and delete it (its servers become ungrouped);
// then delete servers in batch mode, which removes their saved passwords from the
// keyring. No SSH server is needed: nothing here connects.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { journey, keyringTargets, savedPasswordTarget, screenshot, sleep, waitFor } from './support/journey.mjs';

const j = journey();
const { ui } = j;

async function saveServer(name, host, password) {
  await ui.click('#newServerButton');
  await ui.fill('#serverName', name);
  await ui.fill('#host', host);
  if (password) {
    await ui.fill('#password', password);
    await ui.click('#rememberPassword');
    await ui.click('#saveButton');
    await ui.waitForMessage('服务器和密码已安全保存。');
  } else {
    await ui.click('#saveButton');
    await ui.waitForMessage('服务器信息已保存。');
  }
}

const tree = () => ui.listTree();
const line = (name, host, saved) => `${name} | root@${host}:22${saved ? ' · 密码已保存' : ''}`;

test('groups: create, drag in, collapse, rename, delete; batch delete', async (t) => {
  const ids = {};

  await t.test('three servers, two with saved passwords, and a new group', async () => {
    await saveServer('网关', 'gw.example.net', 'gateway 密码-1');
    await saveServer('数据库主库', '10.20.0.11', 'db 密码-2');
    await saveServer('数据库从库', '10.20.0.12', null);
    for (const name of ['网关', '数据库主库', '数据库从库'])
      ids[name] = (await ui.serverItem(name)).match(/data-server-id="([^"]+)"/)[1];
    assert.deepEqual(await keyringTargets(j.bus, 'generic'), [ids['网关'], ids['数据库主库']].map(savedPasswordTarget).sort());

    await ui.click('#newGroupButton');
    assert.equal(await ui.waitForDialog(), '输入 Linux服务器分组名称：');
    await ui.answer('数据库');
    await ui.groupHeading('数据库');
    assert.deepEqual(await tree(), [
      // A new server goes to the front of the list.
      { heading: '未分组 (3)', servers: [
        line('数据库从库', '10.20.0.12', false), line('数据库主库', '10.20.0.11', true),
        line('网关', 'gw.example.net', true)] },
      { heading: '数据库 (0)', servers: [] },
    ]);
  });

  await t.test('dragging a server onto the group heading moves it there', async () => {
    await ui.dragTo(await ui.serverItem('数据库主库'), await ui.groupHeading('数据库'));
    await waitFor('the move', async () => (await tree())[1].heading === '数据库 (1)');
    assert.deepEqual((await tree())[1].servers, [line('数据库主库', '10.20.0.11', true)]);
  });

  await t.test('dragging a server onto an item puts it before that item, in its group', async () => {
    await ui.dragTo(await ui.serverItem('数据库从库'), await ui.serverItem('数据库主库'));
    await waitFor('the move', async () => (await tree())[1].heading === '数据库 (2)');
    assert.deepEqual(await tree(), [
      { heading: '未分组 (1)', servers: [line('网关', 'gw.example.net', true)] },
      { heading: '数据库 (2)', servers: [line('数据库从库', '10.20.0.12', false), line('数据库主库', '10.20.0.11', true)] },
    ]);
    await ui.click('#newServerButton');
    await screenshot(j.display, 'server-list-groups');
  });

  await t.test('collapsing hides the items and keeps the count', async () => {
    const heading = await ui.groupHeading('数据库');
    await ui.click(`${heading} .tree-button`);
    await waitFor('the collapse', async () => (await tree())[1].servers.length === 0);
    assert.equal((await tree())[1].heading, '数据库 (2)');
    assert.equal(await ui.text(`${heading} .tree-button`), '▸');
    await ui.click(`${heading} .tree-button`);
    await waitFor('the expansion', async () => (await tree())[1].servers.length === 2);
    assert.equal(await ui.text(`${heading} .tree-button`), '▾');
  });

  await t.test('renaming asks for the new name', async () => {
    await ui.click(`${await ui.groupHeading('数据库')} button[title="重命名分组"]`);
    assert.equal(await ui.waitForDialog(), '修改分组名称：');
    await ui.answer('数据库集群');
    await ui.groupHeading('数据库集群');
    assert.equal((await tree())[1].heading, '数据库集群 (2)');
  });

  await t.test('deleting the group makes its servers ungrouped', async () => {
    await ui.click(`${await ui.groupHeading('数据库集群')} button[title="删除分组"]`);
    assert.equal(await ui.waitForDialog(), '删除分组“数据库集群”？其中的服务器会移动到未分组。');
    await ui.accept();
    await waitFor('the group to go', async () => (await tree()).length === 1);
    assert.deepEqual(await tree(), [
      { heading: '未分组 (3)', servers: [
        line('网关', 'gw.example.net', true), line('数据库从库', '10.20.0.12', false),
        line('数据库主库', '10.20.0.11', true)] },
    ]);
    // The servers survive, with their saved passwords.
    assert.equal((await keyringTargets(j.bus, 'generic')).length, 2);
  });

  await t.test('batch delete removes the servers and their saved passwords', async () => {
    await ui.click('#batchManageButton');
    assert.equal(await ui.visible('#batchToolbar'), true);
    for (const name of ['网关', '数据库主库']) await ui.click(`${await ui.serverItem(name)} .server-select`);
    assert.equal(await ui.text('#batchCount'), '已选择 2 台');
    await ui.click('#batchDeleteButton');
    assert.equal(await ui.waitForDialog(), '确定删除选中的 2 台服务器吗？已保存密码也会一起清除。');
    await ui.accept();
    await ui.waitForMessage('选中的服务器和已保存密码已删除。');
    assert.deepEqual(await tree(), [
      { heading: '未分组 (1)', servers: [line('数据库从库', '10.20.0.12', false)] },
    ]);
    await waitFor('the keyring to be empty', async () => (await keyringTargets(j.bus, 'generic')).length === 0);
    await ui.click('#batchCancelButton');
    await sleep(100);
    assert.equal(await ui.visible('#batchToolbar'), false);
  });
});
