// Where the page tells the user something, in one of two message lines.
// - The form's line, under the connection form: the outcomes of the form and of the
//   server list beside it.
// - The session's line, in the terminal window's command bar: what goes wrong while
//   a session is shown (a command line or a keystroke that could not be sent, no
//   session left to send to). The window covers the form, so a message there would
//   be hidden from the user who is looking at the terminal.
// type: "error" (the default), "success" or "info".
import { el } from './dom.js';

export function showFormMessage(text, type = 'error') {
  const line = el('formMessage');
  line.textContent = text;
  line.dataset.type = type;
}

// An empty text hides the line, so the terminal keeps its rows.
export function showSessionMessage(text, type = 'error') {
  const line = el('terminalMessage');
  line.textContent = text;
  line.dataset.type = type;
  line.hidden = text === '';
}

export function clearSessionMessage() {
  showSessionMessage('', 'info');
}
