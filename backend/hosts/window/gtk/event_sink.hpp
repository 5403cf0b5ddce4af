// The GTK window's event sink: events from any thread, fetched by the page.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "hosts/window/event_batch.hpp"

namespace qel::window {

// The event sink of the window program. Any thread may emit; events wait in a
// queue until the page asks for them. The page keeps one request for events
// open at the program's events address (bridge.js): it is answered
// with every waiting event at once, or parked until the next event arrives.
//
// The events reach the page as the body of a response (event_batch.hpp),
// never as script source: a script per batch leaves each batch's text in the
// engine (compiled code and its string constants) until a collection that the
// engine does not hurry, and a 50 MiB cat grew the web process by some 260 MiB
// that way.
class GtkEventSink final : public EventSink, public std::enable_shared_from_this<GtkEventSink> {
 public:
  void emit(std::string_view event, std::vector<EventField> payload) noexcept override;

  // Main thread only: the page asks for events (the request is answered now or
  // parked until an event is emitted).
  void serve(WebKitURISchemeRequest* request);
  // Main thread only: the page is being replaced; what waited for it is dropped
  // and a parked request is answered with no events.
  void page_changed();

 private:
  static gboolean flush_callback(gpointer data);
  void flush();
  // Answers the parked request with the waiting events, if there are both.
  void answer_parked();
  // Answers the parked request, if any, with no events.
  void release_parked();

  std::mutex mutex_;
  std::vector<QueuedEvent> queue_;
  bool flush_scheduled_ = false;
  WebKitURISchemeRequest* parked_ = nullptr;  // main thread only; holds a reference
};

}  // namespace qel::window
