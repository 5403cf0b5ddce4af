// The only module that talks to the application shell. The shell's page library is
// window.__qel: invoke(cmd, args) -> Promise, listen(event, handler) -> Promise<unlisten>,
// and platform, the system the shell runs on ("Linux" or "Windows").
// Tests put a scripted fake in its place before the page's script runs.
function shell() {
  const lib = globalThis.__qel;
  if (!lib) throw new Error('application shell bridge is missing');
  return lib;
}

// A failing command answers one error text. Shells deliver it either as the rejection
// value itself or as an Error carrying it; callers always get the bare text.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// Resolves with the command's answer; rejects with its error text (a string).
export async function invoke(command, args = {}) {
  try {
    return await shell().invoke(command, args);
  } catch (error) {
    throw errorText(error);
  }
}

// Resolves once the subscription stands, with a function that ends it. The handler
// receives the event object; its payload member holds the payload.
export function listen(event, handler) {
  return shell().listen(event, handler);
}

// The system the shell runs on: "Windows" or "Linux", as the shell says, never
// guessed from the web view's user agent (what differs is the shell's: its Remote
// Desktop client and who checks the server certificate). A shell that names no
// platform, or one the page does not know, is taken as "Linux": that page asks about a
// certificate only when the backend reports one, so it can open a server with
// either backend, while the Windows page never asks and would leave such a server
// unreachable. Bridges that predate the field, test fakes among them, keep the
// page they were written for. Never throws, so it may be asked before the shell
// is known to be there.
export function hostPlatform() {
  return globalThis.__qel?.platform === 'Windows' ? 'Windows' : 'Linux';
}
