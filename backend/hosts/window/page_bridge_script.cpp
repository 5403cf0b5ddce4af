#include "hosts/window/page_bridge_script.hpp"

namespace qel::window {

const char* const kPageBridgeScript = R"JS((() => {
  'use strict';
  // Taken now, before any page script runs, so that the page cannot swap it.
  const channel = window.webkit.messageHandlers.qel;
  const post = channel.postMessage.bind(channel);
  const fetchEvents = window.fetch.bind(window);
  const responseText = Function.prototype.call.bind(Response.prototype.text);
  const parse = JSON.parse;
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

  // [[event, payload], ...] in the order the backend sent them.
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
        batch = parse(await responseText(await fetchEvents('qel://localhost/__events', { cache: 'no-store' })));
      } catch {
        // The program is replacing the page, or a request failed: try again shortly.
        await new Promise((resolve) => setTimeout(resolve, 50));
        continue;
      }
      if (Array.isArray(batch)) deliver(batch);
    }
  }

  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, '__qel', { ...fixed, value: Object.freeze({ invoke, listen }) });
  receiveEvents();
})();
)JS";

}  // namespace qel::window
