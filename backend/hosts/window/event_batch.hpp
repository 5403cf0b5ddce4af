// Events waiting for the page, and the answer body that carries a batch of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"

namespace qel::window {

struct QueuedEvent {
  std::string event;
  std::vector<EventField> payload;
};

// The body of an answer to the page's request for events (the bridge script in
// gtk/bridge.js takes it apart): one line of JSON, [[event, payload],
// ...] in the order the events were emitted, then the raw bytes of terminal
// output. An output event keeps "data" in its place in the payload as null and
// becomes [event, payload, size]; its bytes follow the line, in the events'
// order, and the page gets them as a Uint8Array.
//
// Output goes as bytes because text costs the engine several copies of each
// byte (the response text, the parsed string, the decoded string) that it frees
// only when its collector gets round to it: a 50 MiB cat grew the web process
// by some 150 MiB with Base64 text in JSON, and by some 100 MiB as bytes.
// Other text that is not UTF-8 becomes U+FFFD. The batch's strings are moved
// from.
std::string event_batch_body(std::vector<QueuedEvent>& batch);

// The body that hands the page no events.
inline constexpr std::string_view kNoEventsBody = "[]\n";

}  // namespace qel::window
