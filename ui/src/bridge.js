// The only module that talks to the application shell. The shell's page library
// is window.__qel: invoke(cmd, args) -> Promise, listen(event, handler) -> Promise<unlisten>.
// Tests put a scripted fake in its place before the page's script runs.
function shell() {
  const lib = globalThis.__qel;
  if (!lib) throw new Error('application shell bridge is missing');
  return lib;
}

export function invoke(command, args = {}) {
  return shell().invoke(command, args);
}

export function listen(event, handler) {
  return shell().listen(event, handler);
}
