// The key file's "选择…" button: the system's own file dialog, opened by the
// backend, answers the chosen path, or nothing when the user cancelled it.
import { errorText, invoke } from '../bridge.js';
import { el } from '../page/dom.js';
import { showFormMessage } from '../page/notices.js';

// One dialog at a time: the button stays disabled until the dialog has answered.
export async function chooseKeyFile() {
  const button = el('chooseKeyFileButton');
  if (button.disabled) return;
  button.disabled = true;
  try {
    const path = await invoke('choose_key_file', {});
    // A cancelled dialog keeps whatever path the field held.
    if (typeof path === 'string' && path !== '') el('keyFile').value = path;
  } catch (error) {
    showFormMessage(errorText(error));
  } finally {
    button.disabled = false;
  }
}
