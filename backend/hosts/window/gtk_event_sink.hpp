#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/event_sink.hpp"

namespace qel::window {

// The event sink of the window program. Any thread may emit; events are
// queued and handed to the page in one batch per main-loop idle, so a flood of
// terminal output costs one script evaluation per batch instead of one main-loop
// wake-up per event.
class GtkEventSink final : public EventSink, public std::enable_shared_from_this<GtkEventSink> {
 public:
  void emit(std::string_view event, std::vector<EventField> payload) noexcept override;

  // Main thread only. The view is held weakly: events after it is gone are dropped.
  void attach(WebKitWebView* view);

 private:
  struct Pending {
    std::string event;
    std::vector<EventField> payload;
  };

  static gboolean flush_callback(gpointer data);
  void flush();

  std::mutex mutex_;
  std::vector<Pending> queue_;
  bool flush_scheduled_ = false;
  WebKitWebView* view_ = nullptr;  // main thread only
};

}  // namespace qel::window
