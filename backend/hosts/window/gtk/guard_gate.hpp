// The GTK window's gate: page files only for web processes that run the guard.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <vector>

namespace qel::window {

// Lets the page's files reach the view's web process only once that process has
// reported that the web-process guard runs in it (web_process_guard_report.hpp).
// The report comes before the process asks for anything, so a request that finds
// no report waits for one only as long as `bound`; if none comes, the guard did
// not load there (a broken or mismatched file) and `on_unguarded` is called:
// the page is not shown in a process open to inspection. A process that ends
// takes its report with it; the next one reports again before it gets a file.
//
// The view changes process only when its process ends: the window shows nothing
// but its own origin, so the engine never moves the page to another process for
// a navigation.
class GtkGuardGate {
 public:
  using Serve = std::function<void(WebKitURISchemeRequest*)>;
  using Unguarded = std::function<void()>;

  GtkGuardGate(Serve serve, std::chrono::milliseconds bound, Unguarded on_unguarded);
  ~GtkGuardGate();
  GtkGuardGate(const GtkGuardGate&) = delete;
  GtkGuardGate& operator=(const GtkGuardGate&) = delete;

  // Listens for the reports of the view's web processes.
  void attach(WebKitWebView* view);
  // Serves the request now, or once its process has reported.
  void admit(WebKitURISchemeRequest* request);
  // The view's web process has ended (a crash, or the engine ended it).
  void process_ended();

 private:
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static gboolean on_bound_passed(gpointer self);
  void release_held();
  void stop_timer();

  Serve serve_;
  std::chrono::milliseconds bound_;
  Unguarded on_unguarded_;
  WebKitWebView* view_ = nullptr;  // weak
  bool reported_ = false;
  std::vector<WebKitURISchemeRequest*> held_;  // each holds a reference
  guint timer_ = 0;
};

}  // namespace qel::window
