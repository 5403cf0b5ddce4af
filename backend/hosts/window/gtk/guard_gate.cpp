// The GTK window's gate that serves the page only to guarded web processes.
#include "hosts/window/gtk/guard_gate.hpp"

#include <cstring>
#include <utility>

#include "hosts/window/gtk/web_process_guard_report.hpp"

namespace qel::window {

GtkGuardGate::GtkGuardGate(Serve serve, std::chrono::milliseconds bound, Unguarded on_unguarded)
    : serve_(std::move(serve)), bound_(bound), on_unguarded_(std::move(on_unguarded)) {}

// Held requests fail as cancelled, and the signal handlers and weak pointer are dropped only while
// the view still exists, so no callback reaches a freed gate.
GtkGuardGate::~GtkGuardGate() {
  stop_timer();
  process_ended();
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
}

void GtkGuardGate::attach(WebKitWebView* view) {
  view_ = view;
  // The weak pointer sets view_ to null when the view is freed, which admit() and the destructor
  // check.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
}

void GtkGuardGate::admit(WebKitURISchemeRequest* request) {
  if (view_ == nullptr || webkit_uri_scheme_request_get_web_view(request) != view_) {
    // Only the window's own view is ever given the page.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not this view");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Once reported, requests pass straight through; before that each is held with its own
  // reference, and the first held request starts the one timer for them all.
  if (reported_) return serve_(request);
  held_.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  if (timer_ == 0)
    timer_ = g_timeout_add(static_cast<guint>(bound_.count()), on_bound_passed, this);
}

// The report is forgotten here, so the next web process must report again before it is served.
void GtkGuardGate::process_ended() {
  reported_ = false;
  stop_timer();
  // What the ended process asked for goes nowhere now.
  for (WebKitURISchemeRequest* request : std::exchange(held_, {})) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "web process ended");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_object_unref(request);
  }
}

gboolean GtkGuardGate::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  // A message with another name is left unhandled.
  if (std::strcmp(webkit_user_message_get_name(message), kGuardReportMessage) != 0) return FALSE;
  auto* gate = static_cast<GtkGuardGate*>(self);
  gate->reported_ = true;
  gate->stop_timer();
  gate->release_held();
  return TRUE;
}

// Runs once, bound_ after the first held request. With no report and requests waiting, the process
// counts as unguarded; the held requests stay held.
gboolean GtkGuardGate::on_bound_passed(gpointer self) {
  auto* gate = static_cast<GtkGuardGate*>(self);
  gate->timer_ = 0;
  if (!gate->reported_ && !gate->held_.empty()) gate->on_unguarded_();
  return G_SOURCE_REMOVE;
}

// Serves in arrival order, then drops the reference taken in admit().
void GtkGuardGate::release_held() {
  for (WebKitURISchemeRequest* request : std::exchange(held_, {})) {
    serve_(request);
    g_object_unref(request);
  }
}

void GtkGuardGate::stop_timer() {
  // Zeroing timer_ lets the next held request start a fresh timer.
  if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
}

}  // namespace qel::window
