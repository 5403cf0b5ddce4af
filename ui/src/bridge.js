// The only module that talks to the application shell. The shell's page library is
// window.__qel: invoke(cmd, args) -> Promise, listen(event, handler) -> Promise<unlisten>.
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
