  // The part of the page's bridge that both windows share: the page's event
  // listeners, how a batch of events reaches them, and publishing window.__qel.
  // Spliced into each window's bridge script where it says so, after the script
  // has taken what it needs of the engine's objects (CMakeLists.txt).
  const call = Function.prototype.call;
  const indexOf = call.bind(Uint8Array.prototype.indexOf);
  const subarray = call.bind(Uint8Array.prototype.subarray);
  const decodeText = call.bind(TextDecoder.prototype.decode, new TextDecoder());
  const parse = JSON.parse;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const fromCharCode = String.fromCharCode;
  const toBase64 = window.btoa.bind(window);
  const isArray = Array.isArray;
  const listeners = new Map();  // event name -> Map(subscription id -> handler)
  let nextSubscription = 1;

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

  // A batch as bytes (event_batch.hpp): a line of JSON, [[event, payload,
  // size?], ...] in the order the backend sent them, then the bytes of each
  // event with a size.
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

  // window.__qel, fixed: the page cannot replace or change it.
  function publish(library) {
    defineProperty(window, '__qel', {
      enumerable: false,
      configurable: false,
      writable: false,
      value: freeze(library),
    });
  }
