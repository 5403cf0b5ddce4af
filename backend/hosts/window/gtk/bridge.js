// The page's bridge in the GTK/WebKitGTK window (bridge_script.hpp):
// requests through the view's script message handler, which answers each one,
// and events fetched from the program's events address.
(() => {
  'use strict';
  // Taken now, before any page script runs, so that the page cannot swap them.
  const channel = window.webkit.messageHandlers.qel;
  const post = channel.postMessage.bind(channel);
  const fetchEvents = window.fetch.bind(window);
  const responseBytes = Function.prototype.call.bind(Response.prototype.arrayBuffer);
  //@bridge-common@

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

  publish({ invoke, listen, platform: 'Linux' });
  receiveEvents();
})();
