// The window host on Linux: the GTK window with its WebKitGTK view.
#include "hosts/window/gtk/window_host.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "common/os/children.hpp"
#include "hosts/window/app_icon.hpp"
#include "hosts/window/app_identity.hpp"
#include "hosts/window/gtk/bridge_script.hpp"
#include "hosts/window/gtk/main_thread.hpp"
#include "hosts/window/gtk/page_fonts.hpp"
#include "hosts/window/gtk/page_scheme.hpp"
#include "hosts/window/gtk/script_dialogs.hpp"
#include "hosts/window/gtk/settled_close.hpp"
#include "hosts/window/navigation_rule.hpp"

namespace qel::window {

namespace {

std::string profile_directory(const char* base) {
  gchar* path = g_build_filename(base, std::string(kApplicationId).c_str(), nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

GdkPixbuf* window_icon() {
  std::vector<std::uint8_t> pixels = draw_app_icon(kWindowIconSize);
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                              kWindowIconSize, kWindowIconSize * 4);
  g_bytes_unref(bytes);
  return icon;
}

// Whether the machine has a GPU render node (/dev/dri/renderD*).
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) found = true;
  }
  g_dir_close(dir);
  return found;
}

// Without a render node (virtual displays, remote desktops, many virtual
// machines) the engine's DMA-BUF renderer leaves the window blank under X11: the
// page runs but nothing of it is ever shown. Its shared-memory path paints, and
// needs less memory there. That path draws the page with cairo, so GDK's own GL
// is never used either; left on, GDK probes GLX while opening the display and
// loads the software GL driver there, some 45 ms of start-up before the window
// exists. Must run before GTK and the engine start; a value the user set wins.
//
// The engine also looks for a render node to hand its web process, and asks EGL
// for it, which loads the software GL driver and LLVM into this process only to
// learn there is none (some 30 ms of CPU at start and 13 MiB for good). Naming
// the device file ends the search; nothing opens it while the shared-memory path
// paints (checked with WebKitGTK 2.50: no process touches the path), and a GBM
// device could not be made here anyway.
constexpr const char* kNoRenderNode = "/dev/dri/no-render-node";

// How long a closing window waits for a page that is too busy to answer before
// it goes anyway (see settled_close.hpp).
constexpr auto kPageSettleBound = std::chrono::milliseconds(2000);

void choose_renderer() {
  if (has_render_node()) return;
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", kNoRenderNode, FALSE);
}

// How long a request of the page waits for its web process to report that it is
// guarded. The report is sent before the process asks for anything, so only a
// process without the guard ever waits this long.
constexpr auto kGuardReportBound = std::chrono::milliseconds(5000);

// The web-process guard (web_process_guard.cpp), laid out beside the program as
// installed: <folder of qel>/../lib/qel/web-extension. A program without it does
// not start: its web processes would stay open to inspection.
struct GuardModule {
  std::string directory;
  std::string file;
};

Result<GuardModule> find_web_process_guard() {
  gchar* program = g_file_read_link("/proc/self/exe", nullptr);
  if (program == nullptr) return fail("cannot read the program's own path");
  gchar* program_dir = g_path_get_dirname(program);
  gchar* relative = g_build_filename(program_dir, "..", QEL_WEB_EXTENSION_SUBDIR, nullptr);
  gchar* directory = g_canonicalize_filename(relative, nullptr);
  gchar* module = g_build_filename(directory, QEL_WEB_PROCESS_GUARD, nullptr);
  const bool present = g_file_test(module, G_FILE_TEST_IS_REGULAR);
  GuardModule out{directory, module};
  g_free(module);
  g_free(directory);
  g_free(relative);
  g_free(program_dir);
  g_free(program);
  if (!present) return fail("web process guard missing: " + out.file);
  return out;
}

}  // namespace

Result<std::unique_ptr<GtkWindowHost>> GtkWindowHost::create(const LaunchOptions& options) {
  std::unique_ptr<GtkWindowHost> host(new GtkWindowHost());
  if (auto built = host->build(options); !built) return std::move(built).take_error();
  return host;
}

GtkWindowHost::~GtkWindowHost() {
  g_clear_object(&application_);
}

// One window per user: two pages on one profile would each write the whole
// server list from their own view and drop the other's records. The usual
// desktop way: the application id as a name on the session bus; a second start
// asks the owner to raise its window. Automation instances (tests) are kept
// apart by their own data directories and may run side by side.
bool GtkWindowHost::become_the_one_instance(const LaunchOptions& options) {
  if (options.automation) return true;
  application_ = g_application_new(std::string(kApplicationId).c_str(), GApplicationFlags{});
  GError* error = nullptr;
  if (!g_application_register(application_, nullptr, &error)) {
    // No session bus: nothing to coordinate with, so this instance goes on.
    g_clear_error(&error);
    g_clear_object(&application_);
    return true;
  }
  if (g_application_get_is_remote(application_)) {
    g_application_activate(application_);
    // The call leaves on the bus connection's own thread: wait until it has.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application_))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return false;
  }
  g_signal_connect(application_, "activate", G_CALLBACK(on_activated), this);
  return true;
}

void GtkWindowHost::on_activated(GApplication*, gpointer self) {
  auto* host = static_cast<GtkWindowHost*>(self);
  if (host->window_ != nullptr && !closing(host->window_))
    gtk_window_present(GTK_WINDOW(host->window_));
}

Result<void> GtkWindowHost::build(const LaunchOptions& options) {
  g_set_prgname(std::string(kApplicationId).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!become_the_one_instance(options)) {
    handed_over_ = true;
    return {};
  }
  choose_renderer();
  // GTK gets no arguments: the program takes no GTK options from its command line.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("cannot open display ") + (display != nullptr ? display : "(unset)"));
  }

  // A persistent profile keyed to the application: the page's local storage
  // (its saved servers) survives restarts.
  std::string data_dir = profile_directory(g_get_user_data_dir());
  std::string cache_dir = profile_directory(g_get_user_cache_dir());
  data_manager_ = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Every web process loads the guard before it shows the page, and gets the
  // page only once it has said that the guard runs in it.
  auto guard = find_web_process_guard();
  if (!guard) return std::move(guard).take_error();
  webkit_web_context_set_web_extensions_directory(context_, guard.value().directory.c_str());
  gate_ = std::make_unique<GtkGuardGate>(
      [this](WebKitURISchemeRequest* request) {
        serve_page_request(
            request,
            [](WebKitURISchemeRequest* events_request, gpointer self) {
              static_cast<GtkWindowHost*>(self)->events_->serve(events_request);
            },
            this);
      },
      kGuardReportBound,
      [this, file = guard.value().file] {
        fail_to_start("web process guard did not load: " + file +
                      " (the web process never reported that it is guarded)");
      });
  register_page_scheme(
      context_,
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkWindowHost*>(self)->gate_->admit(request);
      },
      this);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  add_installed_font_style(content_);
  bridge_.attach(content_);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                               //
                                       "web-context", context_,                            //
                                       "user-content-manager", content_,                   //
                                       "settings", settings,                               //
                                       "is-controlled-by-automation", options.automation,  //
                                       nullptr));
  g_object_unref(settings);
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  gate_->attach(view_);

  // Guard rails: the view only ever shows the program's own page. Links,
  // scripts and dropped files cannot navigate it elsewhere or open windows; a
  // dropped file the page does not take would otherwise replace the page.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // The page shows its own menu; the engine's Back/Forward/Reload menu is off.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "close", G_CALLBACK(on_close_requested), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  build_window();
  return {};
}

void GtkWindowHost::build_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(kProductName).c_str());
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, TRUE);
  GdkPixbuf* icon = window_icon();
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  attach_script_dialogs(view_, window);
}

int GtkWindowHost::run() {
  webkit_web_view_load_uri(view_, std::string(kPageEntry).c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  gtk_main();
  end_ui();
  release_engine();
  return 0;
}

void GtkWindowHost::fail_to_start(std::string cause) {
  start_failure_ = std::move(cause);
  // The process without the guard is ended at once; then the program ends as a
  // closed window does, without asking the page: there never was one.
  if (view_ != nullptr) webkit_web_view_terminate_web_process(view_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void GtkWindowHost::release_engine() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
  g_clear_object(&content_);
  g_clear_object(&context_);
  g_clear_object(&data_manager_);
  // Releasing the last references makes the engine close its storage and end its
  // processes; the main loop keeps turning so it can finish talking to them.
  auto deadline = std::chrono::steady_clock::now() + kEngineExitBound;
  while (os::count_running_children() > 0 && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10 * 1000);
  }
}

void GtkWindowHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                          gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionMicro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* GtkWindowHost::on_automation_create_web_view(WebKitAutomationSession*,
                                                            gpointer self) {
  // The one window is the only browsing context a driver gets.
  return static_cast<GtkWindowHost*>(self)->view_;
}

gboolean GtkWindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && may_show_in_window(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void GtkWindowHost::close_window() {
  close_when_page_settled(window_, view_, kPageSettleBound);
}

void GtkWindowHost::on_close_requested(WebKitWebView*, gpointer self) {
  static_cast<GtkWindowHost*>(self)->close_window();
}

gboolean GtkWindowHost::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowHost*>(self)->close_window();
  return TRUE;
}

void GtkWindowHost::on_web_process_terminated(WebKitWebView*,
                                              WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  // Without a reload a crashed page would leave a blank window with no way back.
  // The engine is still cleaning up inside this signal: load from the main loop.
  auto* host = static_cast<GtkWindowHost*>(self);
  // The next process must say again that it is guarded before it gets the page.
  host->gate_->process_ended();
  // The page that owned the session is gone with its process.
  host->page_gone();
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !ui_alive()) return;
  if (host->crash_reloads_++ >= kMaxPageRecoveries) return;
  g_idle_add(
      [](gpointer self) -> gboolean {
        auto* host = static_cast<GtkWindowHost*>(self);
        if (ui_alive() && host->view_ != nullptr)
          webkit_web_view_load_uri(host->view_, std::string(kPageEntry).c_str());
        return G_SOURCE_REMOVE;
      },
      host);
}

void GtkWindowHost::on_window_destroyed(GtkWidget*, gpointer self) {
  static_cast<GtkWindowHost*>(self)->page_gone();
  end_ui();
  gtk_main_quit();
}

void GtkWindowHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new load (a reload, or the reload after a crash) replaces the page, and
  // with it the terminal that showed the session. The first load has none.
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkWindowHost*>(self)->page_gone();
}

void GtkWindowHost::page_gone() {
  events_->page_changed();
  if (page_gone_) page_gone_();
}

}  // namespace qel::window
