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
  const lineCount = Number(new URLSearchParams(location.search).get('lines') || '3000');

  function* outputChunks() {
    // What `seq 1 N` prints through a pty, cut like the backend's 8,192-byte reads.
    let text = '';
    for (let i = 1; i <= lineCount; i++) text += `${i}\r\n`;
    text += 'qel-e2e$ ';
    for (let at = 0; at < text.length; at += 8192) yield btoa(text.slice(at, at + 8192));
  }

  window.__qel = {
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
    invoke(cmd) {
      switch (cmd) {
        case 'connect_ssh':
          return Promise.resolve(SESSION);
        case 'start_ssh_session':
          setTimeout(() => {
            emit('ssh-status', { session_id: SESSION, status: 'connected', message: 'SSH 连接成功' });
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
    if (new URLSearchParams(location.search).get('scene') !== 'session') return;
    // The same steps as in the program: fill the form and connect.
    const set = (id, value) => { document.getElementById(id).value = value; };
    set('host', '127.0.0.1');
    set('port', '22');
    set('username', 'bench');
    set('password', 'bench password');
    document.getElementById('connectionForm').requestSubmit();
  }, 0));
})();
