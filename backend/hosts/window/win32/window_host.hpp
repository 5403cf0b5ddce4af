// The window host on Windows: one Win32 window with a WebView2 view.
#pragma once

#include <windows.h>
// WebView2.h needs the COM and Windows headers above it.
#include <WebView2.h>

#include <memory>
#include <string>

#include "app/host.hpp"
#include "common/result.hpp"
#include "hosts/window/engine_restart.hpp"
#include "hosts/window/web_view.hpp"
#include "hosts/window/web_view_page.hpp"
#include "hosts/window/win32/com_callback.hpp"
#include "hosts/window/win32/setup_calls.hpp"
#include "hosts/window/win32/ui_thread.hpp"
#include "hosts/window/win32/webview2_runtime.hpp"

namespace qel::window {

// The window host on Windows: one Win32 window hosting a WebView2 view that
// shows only the program's own page, served from the program's resources, with
// a persistent profile under %LOCALAPPDATA%. The page's logic (navigation,
// messages, events, dialogs, lost processes) is WebViewPage's; this class
// carries the engine's events there and does what it decides.
class Win32WindowHost final : public Host, private WebView {
 public:
  // Starts the engine and creates the window (shown); the page loads once the
  // engine is ready, inside run(). A missing or too old engine is told to the
  // user here (told_user()), and run() then only answers the failure status.
  static Result<std::unique_ptr<Win32WindowHost>> create();
  bool told_user() const { return told_user_; }
  ~Win32WindowHost() override;
  Win32WindowHost(const Win32WindowHost&) = delete;
  Win32WindowHost& operator=(const Win32WindowHost&) = delete;

  void set_command_handler(Handler handler) override { page_->set_handler(std::move(handler)); }
  void set_page_gone_handler(PageGone handler) override {
    page_->set_page_gone_handler(std::move(handler));
  }
  EventSinkPtr events() override { return page_; }
  // Runs until the window is closed and the engine has ended (or a few seconds
  // have passed), so that it has written the page's storage. Answers the exit
  // status: 0, or the start-up failure's when the engine could not start.
  int run() override;

 private:
  Win32WindowHost();
  Result<void> build_window();
  void start_engine();
  HRESULT on_environment(int generation, HRESULT result, ICoreWebView2Environment* environment);
  void create_controller();
  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void configure_view(SetupCalls& setup);
  void watch_view(SetupCalls& setup);
  void setup_failed(const std::string& call);
  void post_lost(const char* call, HRESULT result);
  void engine_failed(const std::string& cause);
  void runtime_problem(const RuntimeProblem& problem);
  void restart_engine();
  void restart_now();
  void fit_view();
  void bring_forward();
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void answer_dialog(ComRef<ICoreWebView2ScriptDialogOpeningEventArgs> args);
  static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // WebView
  void navigate(std::string_view uri) override;
  void post_json(const std::string& json) override;
  bool can_post_bytes() const override;
  void post_bytes(const std::string& bytes) override;

  HWND window_ = nullptr;
  std::wstring user_data_folder_;
  std::shared_ptr<Win32UiThread> ui_;
  std::shared_ptr<WebViewPage> page_;
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
  ComRef<ICoreWebView2_17> shared_buffers_view_;       // where the runtime has it
  ComRef<ICoreWebView2Environment12> shared_buffers_;  // where the runtime has it
  bool controller_requested_ = false;
  bool window_built_ = false;
  bool told_user_ = false;
  EngineRestart engines_;
  ComRef<ICoreWebView2Environment> lost_environment_;  // until it reports its exit
  static constexpr UINT_PTR kRestartTimer = 1;
  int exit_status_ = 0;
  std::string failure_;  // an engine failure before the window existed
};

}  // namespace qel::window
