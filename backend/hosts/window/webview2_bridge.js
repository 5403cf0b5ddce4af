// The page's bridge in the WebView2 window (see webview2_bridge_script.hpp).
(() => {
  'use strict';
  // Taken now, before any page script runs, so that the page cannot swap them.
  const channel = window.chrome.webview;
  const post = channel.postMessage.bind(channel);
  const on = channel.addEventListener.bind(channel);
  const releaseBuffer = channel.releaseBuffer.bind(channel);
  const call = Function.prototype.call;
  const indexOf = call.bind(Uint8Array.prototype.indexOf);
  const subarray = call.bind(Uint8Array.prototype.subarray);
  const slice = call.bind(Uint8Array.prototype.slice);
  const decodeText = call.bind(TextDecoder.prototype.decode, new TextDecoder());
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const defineProperty = Object.defineProperty;
  const fromCharCode = String.fromCharCode;
  const toBase64 = window.btoa.bind(window);
  const isArray = Array.isArray;
  const listeners = new Map();  // event name -> Map(subscription id -> handler)
  const pending = new Map();    // request id -> { resolve, reject }
  let nextSubscription = 1;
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

  function listen(event, handler) {
    if (typeof handler !== 'function') {
      return Promise.reject(new TypeError('listen() needs a handler function'));
    }
    const name = String(event);
    let handlers = listeners.get(name);
    if (!handlers) listeners.set(name, (handlers = new Map()));
    const id = nextSubscription++;
    handlers.set(id, handler);
    return Promise.resolve(() => { handlers.delete(id); });
  }

  // Terminal output comes as bytes, in payload.bytes (a Uint8Array); payload.data
  // keeps its place and gives the Base64 text of the backend's event, made only
  // if a listener reads it.
  function attachBytes(payload, bytes) {
    defineProperty(payload, 'bytes', { value: bytes, enumerable: false });
    defineProperty(payload, 'data', {
      enumerable: true,
      get() {
        let binary = '';
        for (let i = 0; i < bytes.length; i += 8192) {
          binary += fromCharCode(...subarray(bytes, i, i + 8192));
        }
        return toBase64(binary);
      },
    });
  }

  // A batch as bytes: a line of JSON, [[event, payload, size?], ...] in the
  // order the backend sent them, then the bytes of each event with a size.
  function unpack(body) {
    const end = indexOf(body, 10);
    if (end < 0) return [];
    const batch = parse(decodeText(subarray(body, 0, end)));
    if (!isArray(batch)) return [];
    let offset = end + 1;
    for (const entry of batch) {
      if (entry.length < 3) continue;
      attachBytes(entry[1], subarray(body, offset, offset + entry[2]));
      offset += entry[2];
    }
    return batch;
  }

  function deliver(batch) {
    for (const [event, payload] of batch) {
      const handlers = listeners.get(event);
      if (!handlers) continue;
      for (const handler of [...handlers.values()]) {
        try {
          handler({ event, payload });
        } catch (error) {
          // One failing handler must not keep the event from the others.
          queueMicrotask(() => { throw error; });
        }
      }
    }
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

  const fixed = { enumerable: false, configurable: false, writable: false };
  defineProperty(window, '__qel', {
    ...fixed,
    value: Object.freeze({ invoke, listen, platform: 'Windows' }),
  });
})();
