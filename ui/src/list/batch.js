// Batch mode of the server list: tick servers (also across the two systems),
// then move them to one group of their system or delete them together.
import { state } from '../core/state.js';
import { listChanged } from '../core/changes.js';
import { loadGroups, loadServers, saveServers, systemOf } from '../core/storage.js';
import { el } from '../page/dom.js';
import { showFormMessage } from '../page/notices.js';
import { deleteServers } from './serverDelete.js';

// Set while a batch delete waits on the credential store.
let batchBusy = false;

function selectedRecords() {
  return loadServers().filter((server) => state.batchSelection.has(server.id));
}

export function refreshBatchToolbar() {
  el('batchCount').textContent = `已选择 ${state.batchSelection.size} 台`;
  const selected = selectedRecords();
  const systems = new Set(selected.map(systemOf));
  const options = [new Option(systems.size > 1 ? '不能跨系统移动' : '未分组', '')];
  if (systems.size === 1) {
    const [system] = systems;
    for (const group of loadGroups()) {
      if (group.protocol === system) options.push(new Option(group.name, group.id));
    }
  }
  const select = el('batchGroupSelect');
  const chosen = select.value;
  select.replaceChildren(...options);
  // Ticking one more server of the same system keeps the chosen target.
  if (options.some((option) => option.value === chosen)) select.value = chosen;
  el('batchMoveButton').disabled = batchBusy || selected.length === 0 || systems.size !== 1;
  el('batchDeleteButton').disabled = batchBusy || selected.length === 0;
}

function setBatchMode(on) {
  state.batchMode = on;
  state.batchSelection.clear();
  el('batchToolbar').hidden = !on;
  el('batchManageButton').textContent = on ? '完成' : '批量';
  listChanged();
}

function moveSelection() {
  if (state.batchSelection.size === 0) return;
  const servers = loadServers();
  const selected = servers.filter((server) => state.batchSelection.has(server.id));
  if (selected.length === 0) return;
  if (new Set(selected.map(systemOf)).size !== 1) {
    window.alert('Linux 和 Windows 服务器不能跨系统批量移动。请分别选择。');
    return;
  }
  const target = el('batchGroupSelect').value;
  for (const server of selected) {
    if (target) server.groupId = target;
    else delete server.groupId;
  }
  saveServers(servers);
  state.batchSelection.clear();
  listChanged();
  showFormMessage('服务器已批量移动。', 'success');
}

async function deleteSelection() {
  const ids = [...state.batchSelection];
  if (ids.length === 0 || batchBusy) return;
  if (!window.confirm(`确定删除选中的 ${ids.length} 台服务器吗？已保存密码也会一起清除。`)) return;
  batchBusy = true;
  refreshBatchToolbar();
  try {
    await deleteServers(ids);
  } finally {
    batchBusy = false;
    refreshBatchToolbar();
  }
}

export function setupBatch() {
  el('batchManageButton').addEventListener('click', () => setBatchMode(!state.batchMode));
  el('batchCancelButton').addEventListener('click', () => setBatchMode(false));
  el('batchMoveButton').addEventListener('click', moveSelection);
  el('batchDeleteButton').addEventListener('click', deleteSelection);
}
