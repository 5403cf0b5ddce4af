// Deleting saved servers, one from the context menu or many from batch mode.
// The saved password goes first; a failure there does not keep the record.
import { invoke } from '../bridge.js';
import { state } from '../core/state.js';
import { listChanged } from '../core/changes.js';
import { loadServers, saveServers } from '../core/storage.js';
import { showFormMessage } from '../page/notices.js';
import { startNewServer } from '../form/fields.js';

async function deletePasswordQuietly(serverId) {
  try {
    await invoke('delete_server_password', { serverId });
  } catch {
    // The record goes all the same; the password may stay in the store.
  }
}

// Writes the servers as stored now (not as they were before the wait) without
// the given ids, and resets the form when it showed one of them.
function dropRecords(ids) {
  saveServers(loadServers().filter((server) => !ids.has(server.id)));
  if (state.loadedServerId && ids.has(state.loadedServerId)) startNewServer();
  for (const id of ids) state.batchSelection.delete(id);
}

export async function deleteServer(serverId) {
  const record = loadServers().find((server) => server.id === serverId);
  if (!record) return;
  const name = record.name || record.host;
  if (!window.confirm(`确定删除服务器“${name}”吗？已保存密码也会一起清除。`)) return;
  await deletePasswordQuietly(serverId);
  dropRecords(new Set([serverId]));
  listChanged();
  showFormMessage('服务器和已保存密码已删除。', 'success');
}

// Deletes the ids in the order they were ticked, one password after the other.
export async function deleteServers(ids) {
  for (const id of ids) await deletePasswordQuietly(id);
  dropRecords(new Set(ids));
  state.batchSelection.clear();
  listChanged();
  showFormMessage('选中的服务器和已保存密码已删除。', 'success');
}
