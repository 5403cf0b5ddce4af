// The page's bridge in the WebView2 window (bridge_script.hpp):
// requests and answers over the engine's message channel, events as messages
// or as shared bytes (web_view_page.hpp describes both).
(() => {
  'use strict';
  // Taken now, before any page script runs, so that the page cannot swap them.
  const channel = window.chrome.webview;
  const post = channel.postMessage.bind(channel);
  const on = channel.addEventListener.bind(channel);
  // Runtimes before shared buffers have no releaseBuffer (and send none).
  const releaseBuffer =
    typeof channel.releaseBuffer === 'function' ? channel.releaseBuffer.bind(channel) : () => {};
  const slice = Function.prototype.call.bind(Uint8Array.prototype.slice);
  const stringify = JSON.stringify;
  //@bridge-common@
  const pending = new Map();  // request id -> { resolve, reject }
  let nextRequest = 1;

  function invoke(cmd, args = {}) {
    let request;
    const id = nextRequest++;
    try {
      if (typeof cmd !== 'string') throw new TypeError('command name must be a string');
      request = stringify({ id, cmd, args: args ?? {} });
    } catch (error) {
      return Promise.reject(error);
    }
    // Fulfilled with the answer, or rejected with an Error whose message is the error text.
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      post(request);
    });
  }

  on('message', (message) => {
    const data = message.data;
    if (data === null || typeof data !== 'object') return;
    if (isArray(data.events)) return deliver(data.events);
    const request = pending.get(data.id);
    if (!request) return;
    pending.delete(data.id);
    if ('error' in data) request.reject(new Error(String(data.error)));
    else request.resolve(data.result);
  });

  // Events as bytes: copied out of the shared memory, which is released at once.
  on('sharedbufferreceived', (message) => {
    const buffer = message.getBuffer();
    const body = slice(new Uint8Array(buffer));
    releaseBuffer(buffer);
    deliver(unpack(body));
  });

  publish({ invoke, listen, platform: 'Windows' });
})();
