// The window host on Linux: one GTK window with a WebKitGTK view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "app/host.hpp"
#include "common/result.hpp"
#include "hosts/window/gtk/command_bridge.hpp"
#include "hosts/window/gtk/event_sink.hpp"
#include "hosts/window/gtk/guard_gate.hpp"
#include "hosts/window/launch_options.hpp"

namespace qel::window {

// The window host on Linux: one GTK window hosting a WebKitGTK view that
// shows only the program's own page, with a persistent profile under the user's
// data and cache directories.
class GtkWindowHost final : public Host {
 public:
  // Opens the display and builds the window, web view and engine; the window is
  // shown and the page loaded by run().
  static Result<std::unique_ptr<GtkWindowHost>> create(const LaunchOptions& options);
  ~GtkWindowHost() override;
  GtkWindowHost(const GtkWindowHost&) = delete;
  GtkWindowHost& operator=(const GtkWindowHost&) = delete;

  void set_command_handler(Handler handler) override { bridge_.set_handler(std::move(handler)); }
  void set_page_gone_handler(PageGone handler) override { page_gone_ = std::move(handler); }
  EventSinkPtr events() override { return events_; }
  // Runs until the window is closed, then lets the web engine write what it still
  // holds (the page's local storage) before answering. The caller ends the process
  // without running exit-time destructors: session threads may still be emitting.
  int run() override;

  // True when QEL was already running for this user: that instance has been
  // asked to raise its window, and this process should end with status 0.
  bool handed_over() const { return handed_over_; }

  // Set when run() ended because the program could not go on (a web process
  // without the guard): the cause, to report as a start-up failure.
  const std::optional<std::string>& start_failure() const { return start_failure_; }

 private:
  GtkWindowHost() = default;
  Result<void> build(const LaunchOptions& options);
  void build_window();
  void release_engine();
  void fail_to_start(std::string cause);

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  void close_window();
  static void on_close_requested(WebKitWebView*, gpointer self);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_window_destroyed(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void page_gone();
  static void on_activated(GApplication*, gpointer self);
  bool become_the_one_instance(const LaunchOptions& options);

  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;    // weak: owned by GTK once shown
  WebKitWebView* view_ = nullptr;  // weak: owned by the window
  int crash_reloads_ = 0;
  GApplication* application_ = nullptr;  // the name on the session bus, when there is one
  bool handed_over_ = false;
  std::unique_ptr<GtkGuardGate> gate_;
  std::optional<std::string> start_failure_;
  GtkCommandBridge bridge_;
  PageGone page_gone_;
  std::shared_ptr<GtkEventSink> events_ = std::make_shared<GtkEventSink>();
};

}  // namespace qel::window
