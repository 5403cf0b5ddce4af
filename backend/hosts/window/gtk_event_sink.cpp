#include "hosts/window/gtk_event_sink.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "hosts/window/gtk_main_thread.hpp"
#include "hosts/window/page_bridge_script.hpp"

namespace qel::window {

void GtkEventSink::attach(WebKitWebView* view) {
  view_ = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
}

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
  std::vector<Pending> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    flush_scheduled_ = false;
  }
  if (!ui_alive() || view_ == nullptr || batch.empty()) return;
  try {
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    for (auto& pending : batch) {
      nlohmann::ordered_json payload = nlohmann::ordered_json::object();
      for (auto& [key, value] : pending.payload) payload[key] = std::move(value);
      events.push_back(
          nlohmann::ordered_json::array({std::move(pending.event), std::move(payload)}));
    }
    // Remote output may hold bytes that are not UTF-8; they become U+FFFD here.
    std::string script = "typeof " + std::string(kEventDispatcher) + "==='function'&&" +
                         std::string(kEventDispatcher) + "(" +
                         events.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                         ")";
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  } catch (...) {
    // Dropped like any undeliverable event.
  }
}

}  // namespace qel::window
