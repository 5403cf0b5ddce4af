// Start-up of the page. The order matters: the terminal exists before anything can
// write to it, and the badge and the server list appear only once both backend event
// subscriptions stand, so no output or status of a session can be missed.
import { hostPlatform, listen, errorText } from './bridge.js';
import { setStorage } from './core/storage.js';
import { showFormMessage } from './page/notices.js';
import {
  createTerminal,
  fillQuickCommands,
  fitTerminal,
  setupTerminalWindow,
  handleOutputEvent,
  handleStatusEvent,
  attachWheelRule,
  watchSizes,
  attachUnloadRule,
} from './terminal/terminalWindow.js';
import { setupConnectForm } from './form/connectForm.js';
import { handleRdpStatusEvent } from './form/rdpConnect.js';
import { setupServerList, renderServerList } from './list/serverList.js';
import { refuseFileDrags } from './list/dragDrop.js';

async function start() {
  setStorage(window.localStorage);
  refuseFileDrags(window);
  createTerminal();
  fillQuickCommands();
  document.fonts.ready.then(() => fitTerminal());
  setupTerminalWindow();
  setupConnectForm();
  setupServerList();

  try {
    await listen('ssh-output', handleOutputEvent);
    attachWheelRule();
    await listen('ssh-status', handleStatusEvent);
    await listen('rdp-status', handleRdpStatusEvent);
  } catch (error) {
    // Without the events no session could be shown; say so and leave the list undrawn.
    showFormMessage(`无法连接应用后端：${errorText(error)}`, 'error');
    return;
  }

  watchSizes();
  attachUnloadRule();
  document.getElementById('platformBadge').textContent = hostPlatform();
  renderServerList();
}

start();
