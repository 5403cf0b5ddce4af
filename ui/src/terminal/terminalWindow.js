// The terminal window: one xterm.js terminal for the life of the page, the toolbar with
// status and window buttons, and the command bar. It carries a session from the moment
// the connect flow opens the window: output and status events in, keystrokes, command
// lines and size changes out.
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { invoke, errorText } from '../bridge.js';
import { state } from '../core/state.js';
import { decodeBase64Bytes } from '../core/bytes.js';
import {
  quickCommands,
  quickCommandOptionText,
  isRiskyCommand,
  riskyConfirmationText,
} from '../core/quickCommands.js';
import { el as byId } from '../page/dom.js';
import { clearSessionMessage, showSessionMessage } from '../page/notices.js';
import { chosenRenderer, startRenderer } from './renderer.js';
import { exposeTerminalToAutomation } from './automationHook.js';

const terminalOptions = {
  cursorBlink: true,
  cursorStyle: 'bar',
  convertEol: false,
  fontFamily: '"Cascadia Mono", "Consolas", monospace',
  fontSize: 14,
  lineHeight: 1.2,
  scrollback: 5000,
  theme: {
    background: '#070b10',
    foreground: '#dce6ee',
    cursor: '#45d0b1',
    selectionBackground: '#45d0b144',
    black: '#0b1118',
    brightBlack: '#637181',
    green: '#45d0b1',
    brightGreen: '#65dfc5',
  },
};

let terminal = null;
let fitAddon = null;
// True while a command line is on its way, so Enter cannot send it twice.
let sendingCommandLine = false;

export function getTerminal() {
  return terminal;
}

export function isTerminalWindowOpen() {
  return !byId('terminalModal').hidden;
}

// Start-up step 1: the fit add-on goes in before the terminal is opened into its host;
// the renderer is chosen once it is open.
export function createTerminal() {
  terminal = new Terminal(terminalOptions);
  fitAddon = new FitAddon();
  terminal.loadAddon(fitAddon);
  const host = byId('terminal');
  terminal.open(host);
  startRenderer(terminal, host, chosenRenderer(window.localStorage));
  exposeTerminalToAutomation(terminal, host);
  return terminal;
}

// Start-up step 2: option values are the entries' indexes, after the empty first option.
export function fillQuickCommands() {
  const select = byId('quickCommandSelect');
  quickCommands.forEach((entry, index) => {
    const option = document.createElement('option');
    option.value = String(index);
    option.textContent = quickCommandOptionText(entry);
    select.append(option);
  });
}

export function setTerminalStatus(status, text) {
  byId('terminalStatus').textContent = text ?? '';
  const dot = byId('connectionDot');
  if (status == null) dot.removeAttribute('data-status');
  else dot.dataset.status = String(status);
}

function reportSize(cols, rows) {
  const sessionId = state.activeSessionId;
  if (!sessionId) return;
  invoke('resize_ssh_terminal', { sessionId, cols, rows }).catch(() => {});
}

// One row of the proposed size stays free: the proposal is measured on the container's
// border box, so the full count would run into its bottom padding.
function applyProposedSize() {
  // The window may have closed since the fit was asked for; a hidden host measures as nothing.
  if (!isTerminalWindowOpen()) return;
  const proposed = fitAddon.proposeDimensions();
  if (!proposed || !Number.isFinite(proposed.cols) || !Number.isFinite(proposed.rows)) return;
  terminal.resize(proposed.cols, Math.max(2, proposed.rows - 1));
}

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

// Fits twice, one animation frame apart, so the second measure sees the settled layout;
// then tells the backend the size the terminal has now.
export async function fitTerminal() {
  if (!terminal || !isTerminalWindowOpen()) return;
  await nextFrame();
  applyProposedSize();
  await nextFrame();
  applyProposedSize();
  reportSize(terminal.cols, terminal.rows);
}

export function openTerminalWindow() {
  state.followOutput = true;
  clearSessionMessage();
  byId('terminalModal').hidden = false;
  document.body.classList.add('modal-open');
  fitTerminal();
  byId('sendCommandButton').disabled = false;
  requestAnimationFrame(() => terminal.focus());
}

// Hides the window without closing the session: for a connect that failed, whose
// session is already gone.
export function hideTerminalWindow() {
  byId('terminalModal').hidden = true;
  document.body.classList.remove('modal-open');
}

function showMaximized(maximized) {
  const button = byId('maximizeTerminalButton');
  button.textContent = maximized ? '❐' : '□';
  button.setAttribute('aria-label', maximized ? '恢复终端窗口' : '最大化终端');
}

// The session id is cleared before the wait, so events arriving meanwhile are dropped.
export async function closeTerminalWindow() {
  const sessionId = state.activeSessionId;
  state.activeSessionId = null;
  if (sessionId) {
    try {
      await invoke('disconnect_ssh', { sessionId });
    } catch {
      // The session is gone either way; nothing for the user to do.
    }
  }
  const modal = byId('terminalModal');
  modal.hidden = true;
  modal.classList.remove('is-maximized');
  document.body.classList.remove('modal-open');
  byId('commandInput').value = '';
  byId('quickCommandSelect').selectedIndex = 0;
  byId('sendCommandButton').disabled = true;
  clearSessionMessage();
  showMaximized(false);
}

function toggleMaximized() {
  const maximized = byId('terminalModal').classList.toggle('is-maximized');
  showMaximized(maximized);
  fitTerminal();
}

export async function sendCommandLine() {
  const input = byId('commandInput');
  const text = input.value.trim();
  if (!text) {
    input.focus();
    return;
  }
  const sessionId = state.activeSessionId;
  if (!sessionId) {
    showSessionMessage('当前没有活动的 SSH 连接。', 'error');
    return;
  }
  state.followOutput = true;
  // The rule looks at the text actually sent, whatever the quick command's mark says.
  if (isRiskyCommand(text) && !window.confirm(riskyConfirmationText(text))) return;

  const sendButton = byId('sendCommandButton');
  sendButton.disabled = true;
  sendingCommandLine = true;
  try {
    await invoke('send_ssh_input', { sessionId, data: `${text}\r` });
    input.value = '';
    byId('quickCommandSelect').selectedIndex = 0;
    clearSessionMessage();
    terminal.focus();
  } catch (error) {
    showSessionMessage(errorText(error), 'error');
  } finally {
    sendingCommandLine = false;
    sendButton.disabled = !state.activeSessionId;
  }
}

function chooseQuickCommand() {
  const select = byId('quickCommandSelect');
  if (select.value === '') return;
  const entry = quickCommands[Number(select.value)];
  if (!entry) return;
  const input = byId('commandInput');
  input.value = entry.command;
  input.focus();
  input.setSelectionRange(input.value.length, input.value.length);
}

function sendKeystrokes(data) {
  const sessionId = state.activeSessionId;
  if (!sessionId) return;
  state.followOutput = true;
  terminal.scrollToBottom();
  invoke('send_ssh_input', { sessionId, data }).catch((error) => {
    showSessionMessage(errorText(error), 'error');
  });
}

// Start-up step 3: handlers of the window's controls and of the terminal itself.
export function setupTerminalWindow() {
  terminal.onData(sendKeystrokes);
  terminal.onResize(({ cols, rows }) => reportSize(cols, rows));

  byId('maximizeTerminalButton').addEventListener('click', toggleMaximized);
  byId('disconnectButton').addEventListener('click', () => closeTerminalWindow());
  byId('closeTerminalButton').addEventListener('click', () => closeTerminalWindow());
  byId('quickCommandSelect').addEventListener('change', chooseQuickCommand);
  byId('sendCommandButton').addEventListener('click', () => sendCommandLine());
  byId('commandInput').addEventListener('keydown', (event) => {
    // Enter that confirms an input-method composition is not a send.
    if (event.key !== 'Enter' || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    if (!sendingCommandLine) sendCommandLine();
  });
  // The terminal stops the keys it consumes (Escape among them) from bubbling, so an
  // Escape typed into the focused terminal goes to the server and never gets here.
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && isTerminalWindowOpen()) closeTerminalWindow();
  });
}

// The backend stops reading a session's output while too much of it is undrawn;
// what the terminal has written is acknowledged, a few events at a time, so a
// flood cannot outrun the page and every byte still arrives in order.
const ACK_BATCH_BYTES = 32 * 1024;
const pendingAck = { sessionId: null, bytes: 0, timer: null };

function sendAck() {
  clearTimeout(pendingAck.timer);
  pendingAck.timer = null;
  if (!pendingAck.sessionId || pendingAck.bytes === 0) return;
  const args = { sessionId: pendingAck.sessionId, bytes: pendingAck.bytes };
  pendingAck.bytes = 0;
  // A session that has ended has nothing left to acknowledge.
  invoke('ack_ssh_output', args).catch(() => {});
}

function acknowledgeDrawn(sessionId, bytes) {
  if (pendingAck.sessionId !== sessionId) sendAck();
  pendingAck.sessionId = sessionId;
  pendingAck.bytes += bytes;
  if (pendingAck.bytes >= ACK_BATCH_BYTES) sendAck();
  else if (!pendingAck.timer) pendingAck.timer = setTimeout(sendAck, 0);
}

// Output that arrives together (one batch of events from the backend) is written to
// the terminal in one piece at the end of the batch's task: one parse, one count of
// bytes to acknowledge and one scroll for the lot, and no wait of its own.
// A little output on its own (a keystroke's echo) is then drawn as soon as it is
// parsed instead of at the next animation frame, so the engine paints it in its
// next update rather than one frame later; a stream keeps the frame's pace.
const PROMPT_DRAW_BYTES = 256;
const LONE_OUTPUT_MS = 20;
let lastOutputAt = -Infinity;
const incoming = { sessionId: null, chunks: [], bytes: 0 };

function drawNow() {
  const debouncer = terminal._core?._renderService?._renderDebouncer;
  if (!debouncer?._animationFrame || typeof debouncer._innerRefresh !== 'function') return;
  window.cancelAnimationFrame(debouncer._animationFrame);
  debouncer._innerRefresh();
}

// Writes what has come in since the last write; anything else the terminal is
// about to show goes after it.
function writeIncoming() {
  const { sessionId, chunks, bytes } = incoming;
  if (chunks.length === 0) return;
  incoming.sessionId = null;
  incoming.chunks = [];
  incoming.bytes = 0;
  let data = chunks[0];
  if (chunks.length > 1) {
    data = new Uint8Array(bytes);
    let at = 0;
    for (const chunk of chunks) {
      data.set(chunk, at);
      at += chunk.length;
    }
  }
  const arrivedAt = performance.now();
  const lone = bytes <= PROMPT_DRAW_BYTES && arrivedAt - lastOutputAt > LONE_OUTPUT_MS;
  lastOutputAt = arrivedAt;
  terminal.write(data, () => {
    if (state.followOutput) terminal.scrollToBottom();
    acknowledgeDrawn(sessionId, bytes);
    if (lone) drawNow();
  });
}

export function handleOutputEvent(event) {
  const payload = event?.payload;
  if (!state.activeSessionId || payload?.session_id !== state.activeSessionId) return;
  const sessionId = payload.session_id;
  let bytes;
  try {
    // The window program hands the bytes over as they are; other hosts send Base64.
    bytes =
      payload.bytes instanceof Uint8Array
        ? payload.bytes
        : decodeBase64Bytes(String(payload.data ?? ''));
  } catch {
    return;
  }
  if (bytes.length === 0) return;
  if (incoming.sessionId !== sessionId) writeIncoming();
  if (incoming.chunks.length === 0) queueMicrotask(writeIncoming);
  incoming.sessionId = sessionId;
  incoming.chunks.push(bytes);
  incoming.bytes += bytes.length;
}

export function handleStatusEvent(event) {
  const payload = event?.payload;
  if (!state.activeSessionId || payload?.session_id !== state.activeSessionId) return;
  // Output that came before the status in the same batch is written before it.
  writeIncoming();
  const message = String(payload.message ?? '');
  setTerminalStatus(payload.status, message);
  if (payload.status === 'disconnected' || payload.status === 'error') {
    terminal.write(`\r\n\x1b[33m${message}\x1b[0m\r\n`);
    state.activeSessionId = null;
    byId('sendCommandButton').disabled = true;
  }
}

// Scrolling up stops following the output; scrolling back to the last line resumes it.
// Capture phase: the terminal's own scroll area stops wheel events from bubbling.
export function attachWheelRule() {
  byId('terminal').addEventListener(
    'wheel',
    (event) => {
      if (event.deltaY < 0) {
        state.followOutput = false;
        return;
      }
      requestAnimationFrame(() => {
        const buffer = terminal.buffer.active;
        if (buffer.viewportY >= buffer.baseY) state.followOutput = true;
      });
    },
    { passive: true, capture: true },
  );
}

export function watchSizes() {
  const observer = new ResizeObserver(() => fitTerminal());
  observer.observe(byId('terminal'));
  observer.observe(document.querySelector('.command-bar'));
}

// Closing the window or reloading ends the live session; nothing waits for the answer.
export function attachUnloadRule() {
  window.addEventListener('beforeunload', () => {
    const sessionId = state.activeSessionId;
    if (sessionId) invoke('disconnect_ssh', { sessionId }).catch(() => {});
  });
}
