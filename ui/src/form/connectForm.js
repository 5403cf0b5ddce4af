// The connect panel's set-up: the handlers of its controls, and the group select
// following the stored groups.
import { onListChange } from '../core/changes.js';
import { el } from '../page/dom.js';
import { refreshGroupSelect, selectedGroupId, showLoginMethod, startNewServer, switchSystem } from './fields.js';
import { chooseKeyFile } from './keyFile.js';
import { PLACEHOLDER, clearSavedPassword, setPlaceholder, togglePassword } from './savedPassword.js';
import { saveServer } from './saveServer.js';
import { submitForm } from './submit.js';

export function setupConnectForm() {
  onListChange((change) => {
    if (change.groups === 'keep') refreshGroupSelect(selectedGroupId());
    else if (change.groups === 'reset') refreshGroupSelect(null);
  });
  el('newServerButton').addEventListener('click', startNewServer);
  el('sshModeButton').addEventListener('click', () => switchSystem('ssh'));
  el('rdpModeButton').addEventListener('click', () => switchSystem('rdp'));
  el('authMethod').addEventListener('change', showLoginMethod);
  el('chooseKeyFileButton').addEventListener('click', chooseKeyFile);
  el('togglePassword').addEventListener('click', togglePassword);
  el('saveButton').addEventListener('click', saveServer);
  el('clearPasswordButton').addEventListener('click', clearSavedPassword);
  el('connectionForm').addEventListener('submit', submitForm);
  setPlaceholder(PLACEHOLDER.none);
  showLoginMethod();
  refreshGroupSelect(null);
}
