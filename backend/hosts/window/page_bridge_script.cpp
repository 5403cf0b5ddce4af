#include "hosts/window/page_bridge_script.hpp"

namespace qel::window {

// Built-ins are bound on first run, so page code that replaces them later has no effect here. In
// unpack, byte 10 ends the JSON line, and entries with a third element take that many bytes in
// turn: with the line ending at index 40 and sizes 5 and 3, the first gets bytes 41 to 45 and the
// second 46 to 48. A body without a newline gives no events. Handlers are copied before calling,
// so one that unsubscribes mid-delivery skips no others. The data getter spreads 8192-byte slices
// to keep each argument list bounded.
const char* const kPageBridgeScript = R"JS((() => {
  'use strict';
  // Taken now, before any page script runs, so that the page cannot swap it.
  const channel = window.webkit.messageHandlers.qel;
  const post = channel.postMessage.bind(channel);
  const fetchEvents = window.fetch.bind(window);
  const call = Function.prototype.call;
  const responseBytes = call.bind(Response.prototype.arrayBuffer);
  const indexOf = call.bind(Uint8Array.prototype.indexOf);
  const subarray = call.bind(Uint8Array.prototype.subarray);
  const decodeText = call.bind(TextDecoder.prototype.decode, new TextDecoder());
  const parse = JSON.parse;
  const defineProperty = Object.defineProperty;
  const fromCharCode = String.fromCharCode;
  const toBase64 = window.btoa.bind(window);
  const listeners = new Map();  // event name -> Map(subscription id -> handler)
  let nextSubscription = 1;

  function invoke(cmd, args = {}) {
    let request;
    try {
      if (typeof cmd !== 'string') throw new TypeError('command name must be a string');
      request = JSON.stringify({ cmd, args: args ?? {} });
    } catch (error) {
      return Promise.reject(error);
    }
    // Fulfilled with the answer, or rejected with an Error whose message is the error text.
    return post(request);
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

  // The body (event_batch.hpp): a line of JSON, [[event, payload, size?], ...] in
  // the order the backend sent them, then the bytes of each event with a size.
  function unpack(body) {
    const end = indexOf(body, 10);
    if (end < 0) return [];
    const batch = parse(decodeText(subarray(body, 0, end)));
    if (!Array.isArray(batch)) return [];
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

  // Events come by asking for them: the program answers one request at a time
  // with every event that waited, or holds it until the next one, and the next
  // request goes out as soon as a batch has been handed to the listeners.
  async function receiveEvents() {
    for (;;) {
      let batch;
      try {
        const response = await fetchEvents('qel://localhost/__events', { cache: 'no-store' });
        batch = unpack(new Uint8Array(await responseBytes(response)));
      } catch {
        // The program is replacing the page, or a request failed: try again shortly.
        await new Promise((resolve) => setTimeout(resolve, 50));
        continue;
      }
      deliver(batch);
    }
  }

  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, '__qel', { ...fixed, value: Object.freeze({ invoke, listen, platform: 'Linux' }) });
  receiveEvents();
})();
)JS";

}  // namespace qel::window
