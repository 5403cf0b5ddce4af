#include "hosts/window/gtk_event_sink.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "hosts/window/gtk_main_thread.hpp"
#include "hosts/window/gtk_page_scheme.hpp"

namespace qel::window {

namespace {

// [[event, payload], ...] in the order the backend sent them. Remote output may
// hold bytes that are not UTF-8; they become U+FFFD here.
template <class Batch>
std::string batch_json(Batch& batch) {
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  for (auto& pending : batch) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    for (auto& [key, value] : pending.payload) payload[key] = std::move(value);
    events.push_back(nlohmann::ordered_json::array({std::move(pending.event), std::move(payload)}));
  }
  return events.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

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
    answer_events(request, "[]");
    g_object_unref(request);
  }
}

void GtkEventSink::answer_parked() {
  if (parked_ == nullptr) return;
  std::vector<Pending> batch;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return;
    batch.swap(queue_);
  }
  WebKitURISchemeRequest* request = std::exchange(parked_, nullptr);
  try {
    answer_events(request, batch_json(batch));
  } catch (...) {
    // Dropped like any undeliverable event; the page asks again.
    answer_events(request, "[]");
  }
  g_object_unref(request);
}

}  // namespace qel::window
