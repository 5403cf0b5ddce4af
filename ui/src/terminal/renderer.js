// Which renderer draws the terminal: xterm.js's DOM renderer (one element per row) or
// its WebGL renderer (one canvas). The stored choice, when there is one, picks it
// (the benchmark sets it to compare the two); otherwise the default below.
// WebGL needs a WebGL2 context, which many virtual displays and remote desktops
// lack, and a context can be lost at any time (a driver reset, too many contexts):
// the DOM renderer then takes over. The terminal's buffer holds the content, not the
// renderer, so nothing written is lost in the switch.
export const RENDERER_KEY = 'qel-ssh-assistant.terminal-renderer';
export const DEFAULT_RENDERER = 'dom';
const RENDERERS = ['dom', 'webgl'];

export function chosenRenderer(storage) {
  let stored = null;
  try {
    stored = storage?.getItem(RENDERER_KEY);
  } catch {
    // Storage that cannot be read leaves the default.
  }
  return RENDERERS.includes(stored) ? stored : DEFAULT_RENDERER;
}

// The renderer drawing is marked on the terminal's host (data-renderer) once the
// choice has settled, for the benchmark and the tests to see which one drew.
function mark(host, renderer) {
  host.dataset.renderer = renderer;
}

// Call after the terminal has been opened into host, which made a DOM renderer; it
// draws until the WebGL renderer, loaded on demand (its code is a chunk of its
// own), replaces it. Resolves once the choice has settled.
export async function startRenderer(terminal, host, choice) {
  if (choice !== 'webgl') {
    mark(host, 'dom');
    return;
  }
  let addon = null;
  try {
    const { WebglAddon } = await import('@xterm/addon-webgl');
    addon = new WebglAddon();
    terminal.loadAddon(addon);
  } catch {
    // Its code did not load, or there is no WebGL2 context here: the DOM renderer stays.
    try {
      addon?.dispose();
    } catch {
      // Nothing of it was set up.
    }
    mark(host, 'dom');
    return;
  }
  mark(host, 'webgl');
  addon.onContextLoss(() => {
    // Disposing the add-on puts a new DOM renderer in its place, drawn from the buffer.
    addon.dispose();
    mark(host, 'dom');
  });
}
