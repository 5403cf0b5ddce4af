// The server panel's list: counts and tabs of the two systems, and the group tree
// of the shown system, drawn anew from storage after every change.
import { state } from '../core/state.js';
import { listChanged, onListChange } from '../core/changes.js';
import {
  GROUP_LIMIT_MESSAGE,
  addGroup,
  deleteGroup,
  groupsFull,
  loadGroups,
  loadServers,
  renameGroup,
  systemOf,
  toggleGroupCollapsed,
} from '../core/storage.js';
import { authOf, loginMark, needsPassword } from '../core/loginMethod.js';
import { el, make } from '../page/dom.js';
import { showFormMessage } from '../page/notices.js';
import { loadServerIntoForm, switchSystem } from '../form/fields.js';
import { openContextMenu, setupContextMenu } from './contextMenu.js';
import { isDragging, makeHeadingDropTarget, makeItemDraggable } from './dragDrop.js';
import { refreshBatchToolbar, setupBatch } from './batch.js';

const SYSTEM_NAMES = Object.freeze({ ssh: 'Linux', rdp: 'Windows' });
const ITEM_TOOLTIP = '单击编辑，双击连接；按住拖动排序或移动分组；右键可删除';

export function renderServerList() {
  const servers = loadServers();
  const groups = loadGroups();
  const system = state.currentSystem;

  el('linuxServerCount').textContent = String(servers.filter((s) => systemOf(s) === 'ssh').length);
  el('windowsServerCount').textContent = String(servers.filter((s) => systemOf(s) === 'rdp').length);
  for (const [id, tabSystem] of [
    ['linuxServerTab', 'ssh'],
    ['windowsServerTab', 'rdp'],
  ]) {
    el(id).classList.toggle('is-active', tabSystem === system);
    el(id).setAttribute('aria-selected', String(tabSystem === system));
  }

  const systemGroups = groups.filter((group) => group.protocol === system);
  const groupIds = new Set(systemGroups.map((group) => group.id));
  const shown = servers.filter((server) => systemOf(server) === system);
  const tree = make('section', 'system-group');
  tree.append(
    renderGroupSection(
      system,
      null,
      shown.filter((server) => !server.groupId || !groupIds.has(server.groupId)),
    ),
  );
  for (const group of systemGroups) {
    tree.append(
      renderGroupSection(
        system,
        group,
        shown.filter((server) => server.groupId === group.id),
      ),
    );
  }
  el('serverList').replaceChildren(tree);
  refreshBatchToolbar();
}

function treeButton(text, title, onClick) {
  const button = make('button', 'tree-button', text);
  button.type = 'button';
  if (title) {
    button.title = title;
    button.setAttribute('aria-label', title);
  }
  if (onClick) button.addEventListener('click', onClick);
  return button;
}

export function renderGroupSection(system, group, servers) {
  const section = make('section');
  const heading = make('div', 'folder-heading');
  const collapsed = Boolean(group?.collapsed);

  const arrow = treeButton(collapsed ? '▸' : '▾', null, group ? () => toggleGroupCollapsed(group.id) : null);
  arrow.setAttribute('aria-expanded', String(!collapsed));
  const name = group?.name || '未分组';
  const label = make('strong', null, `${name} (${servers.length})`);
  label.title = name;
  heading.append(arrow, label);

  if (group) {
    const rename = treeButton('✎', '重命名分组', () => {
      const answer = window.prompt('修改分组名称：', group.name);
      if (answer !== null && answer.trim()) renameGroup(group.id, answer);
    });
    const remove = treeButton('×', '删除分组', () => {
      if (window.confirm(`删除分组“${name}”？其中的服务器会移动到未分组。`)) deleteGroup(group.id);
    });
    heading.append(rename, remove);
  }
  makeHeadingDropTarget(heading, system, group);
  section.append(heading);

  if (!collapsed) {
    const list = make('div', 'folder-servers');
    list.append(...servers.map(renderServerItem));
    section.append(list);
  }
  return section;
}

// The stored record as it is now: a record drawn earlier may since have had its
// fingerprint written without a redraw.
function currentRecord(id) {
  return loadServers().find((server) => server.id === id) ?? null;
}

async function connectFromList(id) {
  const record = currentRecord(id);
  if (!record) return listChanged();
  await loadServerIntoForm(record);
  if (state.loadedServerId !== id) return;
  // A key or an agent may connect without anything typed.
  if (needsPassword(authOf(record)) && !state.hasSavedPassword) {
    showFormMessage('该服务器没有已保存密码，请输入密码后连接。', 'info');
    el('password').focus();
    return;
  }
  el('connectionForm').requestSubmit();
}

function loadFromList(id) {
  const record = currentRecord(id);
  if (record) loadServerIntoForm(record);
  else listChanged();
}

export function renderServerItem(record) {
  const item = make('div', 'server-item');
  if (record.id === state.loadedServerId) item.classList.add('is-active');
  item.dataset.serverId = record.id;

  if (state.batchMode) {
    const tick = make('input', 'server-select');
    tick.type = 'checkbox';
    tick.checked = state.batchSelection.has(record.id);
    tick.setAttribute('aria-label', `选择 ${record.name || record.host}`);
    tick.addEventListener('change', () => {
      if (tick.checked) state.batchSelection.add(record.id);
      else state.batchSelection.delete(record.id);
      refreshBatchToolbar();
    });
    item.append(tick);
  }

  const copy = make('span', 'server-copy');
  const title = record.name || record.host;
  const subtitle = `${record.username}@${record.host}:${record.port}${loginMark(record)}`;
  copy.append(make('strong', null, title), make('small', null, subtitle));
  item.append(make('span', 'server-dot'), copy);

  if (state.batchMode) {
    item.draggable = false;
    item.title = '';
    return item;
  }

  item.title = ITEM_TOOLTIP;
  item.tabIndex = 0;
  item.addEventListener('click', () => loadFromList(record.id));
  item.addEventListener('dblclick', (event) => {
    event.preventDefault();
    if (isDragging()) return;
    connectFromList(record.id);
  });
  item.addEventListener('contextmenu', (event) => openContextMenu(event, record.id));
  item.addEventListener('keydown', (event) => {
    // Enter loads the focused item, as a click does (the menu key already
    // raises a contextmenu event of its own).
    if (event.target === item && event.key === 'Enter') {
      event.preventDefault();
      loadFromList(record.id);
    }
  });
  makeItemDraggable(item, record);
  return item;
}

// A full list refuses the group before its name is asked for, like the 101st
// server; the write would otherwise drop it without a word.
function newGroup() {
  if (groupsFull()) return showFormMessage(GROUP_LIMIT_MESSAGE);
  const system = state.currentSystem;
  const answer = window.prompt(`输入 ${SYSTEM_NAMES[system]}服务器分组名称：`, '');
  if (answer === null || !answer.trim()) return;
  try {
    addGroup(system, answer);
  } catch (error) {
    showFormMessage(String(error));
  }
}

export function setupServerList() {
  onListChange(() => renderServerList());
  el('linuxServerTab').addEventListener('click', () => switchSystem('ssh'));
  el('windowsServerTab').addEventListener('click', () => switchSystem('rdp'));
  el('newGroupButton').addEventListener('click', newGroup);
  setupContextMenu();
  setupBatch();
}
