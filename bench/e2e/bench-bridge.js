// Served only by the benchmark to Debian's Chromium, before the page's own script.
// Chromium has no QEL backend, so this stands in for the shell's page library
// (window.__qel) and plays the same scene that the benchmark plays in the real
// program: the page starts, a server is connected through the form, and the same
// terminal output arrives as ssh-output events. It reports its progress by
// loading tiny images from the benchmark's server (img-src is 'self').
(() => {
  const listeners = new Map();
  const emit = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, payload });
  };
  const report = (what, value) => {
    new Image().src = `/__bench/${what}?v=${encodeURIComponent(value)}`;
  };
  const SESSION = '00000000-0000-4000-8000-0000000be7c4';
  const params = new URLSearchParams(location.search);
  const lineCount = Number(params.get('lines') || '3000');
  // The terminal renderer the benchmark asked for, stored where the page looks for
  // its choice (ui/src/terminal/renderer.js) before the page's script runs.
  const renderer = params.get('renderer');
  if (renderer === 'dom' || renderer === 'webgl') localStorage.setItem('qel-ssh-assistant.terminal-renderer', renderer);
  else localStorage.removeItem('qel-ssh-assistant.terminal-renderer');
  const floodMib = Number(params.get('floodMib') || '50');

  function* outputChunks() {
    // What `seq 1 N` prints through a pty, cut like the backend's 8,192-byte reads.
    let text = '';
    for (let i = 1; i <= lineCount; i++) text += `${i}\r\n`;
    text += 'qel-e2e$ ';
    for (let at = 0; at < text.length; at += 8192) yield btoa(text.slice(at, at + 8192));
  }

  // The flood scene: `cat` of the benchmark's flood file through a pty (lines of
  // 80 bytes, "\n" turned into "\r\n"), fed at the backend's pace: events of at
  // most 8,192 bytes, one per task, no more than 256 KiB unacknowledged.
  const FLOOD_TEXT = 'the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOP';
  const flood = { sent: 0, acked: 0, total: 0, resume: null };
  function* floodChunks() {
    const lines = Math.floor((floodMib * 1024 * 1024) / 80);
    let text = '';
    for (let i = 1; i <= lines; i++) {
      text += `${String(i).padStart(7, '0')} ${FLOOD_TEXT}\r\n`;
      if (text.length >= 8192) { yield text.slice(0, 8192); text = text.slice(8192); }
    }
    yield `${text}END-42\r\nqel-e2e$ `;
  }
  function startFlood() {
    flood.total = Math.floor((floodMib * 1024 * 1024) / 80) * 81 + 'END-42\r\nqel-e2e$ '.length;
    const chunks = floodChunks();
    const channel = new MessageChannel();
    const step = () => {
      if (flood.sent - flood.acked > 256 * 1024) { flood.resume = step; return; }
      const { value, done } = chunks.next();
      if (done) return;
      flood.sent += value.length;
      emit('ssh-output', { session_id: SESSION, data: btoa(value) });
      channel.port2.postMessage(0);
    };
    channel.port1.onmessage = step;
    report('flood-start', Date.now());
    step();
  }

  window.__qel = {
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    invoke(cmd, args) {
      switch (cmd) {
        case 'ack_ssh_output':
          flood.acked += args.bytes;
          if (flood.total && flood.acked >= flood.total) report('flood-end', Date.now());
          if (flood.resume && flood.sent - flood.acked <= 256 * 1024) {
            const resume = flood.resume;
            flood.resume = null;
            resume();
          }
          return Promise.resolve(null);
        case 'connect_ssh':
          return Promise.resolve(SESSION);
        case 'start_ssh_session':
          setTimeout(() => {
            emit('ssh-status', { session_id: SESSION, status: 'connected', message: 'SSH 连接成功' });
            if (params.get('scene') === 'flood') {
              emit('ssh-output', { session_id: SESSION, data: btoa('qel-e2e$ ') });
              setTimeout(startFlood, 2000);
              return;
            }
            const chunks = outputChunks();
            const next = () => {
              const { value, done } = chunks.next();
              if (done) {
                setTimeout(() => report('output', Date.now()), 100);
                return;
              }
              emit('ssh-output', { session_id: SESSION, data: value });
              setTimeout(next, 8);
            };
            next();
          }, 10);
          return Promise.resolve(null);
        case 'has_server_password':
          return Promise.resolve(false);
        default:
          return Promise.resolve(null);
      }
    },
  };

  addEventListener('load', () => setTimeout(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    report('ready', performance.timeOrigin + nav.loadEventEnd);
    // Which renderer draws the terminal (marked once the page's choice has settled),
    // and the GL behind a WebGL2 context here.
    const reportRenderer = () => {
      const drawing = document.getElementById('terminal').dataset.renderer;
      if (drawing) report('renderer', drawing);
      else setTimeout(reportRenderer, 50);
    };
    reportRenderer();
    const gl = document.createElement('canvas').getContext('webgl2');
    const info = gl?.getExtension('WEBGL_debug_renderer_info');
    report('gl', !gl ? 'no WebGL2 context' : String(info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER)));
    gl?.getExtension('WEBGL_lose_context')?.loseContext();
    if (!['session', 'flood'].includes(params.get('scene'))) return;
    // The same steps as in the program: fill the form and connect.
    const set = (id, value) => { document.getElementById(id).value = value; };
    set('host', '127.0.0.1');
    set('port', '22');
    set('username', 'bench');
    set('password', 'bench password');
    document.getElementById('connectionForm').requestSubmit();
  }, 0));
})();
