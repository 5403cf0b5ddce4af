// The GTK window's event queue and the parked request that takes its events.
#include "hosts/window/gtk/event_sink.hpp"

#include <utility>

#include "hosts/window/event_batch.hpp"
#include "hosts/window/gtk/main_thread.hpp"
#include "hosts/window/gtk/page_scheme.hpp"

namespace qel::window {

void GtkEventSink::emit(std::string_view event, std::vector<EventField> payload) noexcept {
  if (!ui_alive()) return;
  try {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({std::string(event), std::move(payload)});
      if (flush_scheduled_) return;
      flush_scheduled_ = true;
    }
    // Default-idle priority keeps drawing and input ahead of a flood of output.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, flush_callback,
                    new std::shared_ptr<GtkEventSink>(shared_from_this()), [](gpointer data) {
                      delete static_cast<std::shared_ptr<GtkEventSink>*>(data);
                    });
  } catch (...) {
    // A failed delivery is not reported to anyone.
  }
}

gboolean GtkEventSink::flush_callback(gpointer data) {
  (*static_cast<std::shared_ptr<GtkEventSink>*>(data))->flush();
  return G_SOURCE_REMOVE;
}

void GtkEventSink::flush() {
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
  }
  if (ui_alive()) answer_parked();
}

void GtkEventSink::serve(WebKitURISchemeRequest* request) {
  // One request is open at a time; one left from before is answered empty.
  release_parked();
  parked_ = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  answer_parked();
}

void GtkEventSink::page_changed() {
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  release_parked();
}

void GtkEventSink::release_parked() {
  if (WebKitURISchemeRequest* request = std::exchange(parked_, nullptr)) {
    answer_events(request, std::string(kNoEventsBody));
    g_object_unref(request);
  }
}

void GtkEventSink::answer_parked() {
  if (parked_ == nullptr) return;
  std::vector<QueuedEvent> batch;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return;
    batch.swap(queue_);
  }
  WebKitURISchemeRequest* request = std::exchange(parked_, nullptr);
  try {
    answer_events(request, event_batch_body(batch));
  } catch (...) {
    // Dropped like any undeliverable event; the page asks again.
    answer_events(request, std::string(kNoEventsBody));
  }
  g_object_unref(request);
}

}  // namespace qel::window
