// The window host on Windows: the Win32 window with its WebView2 view.
#include "hosts/window/win32/window_host.hpp"

#include <shlobj.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "common/os/windows_process.hpp"
#include "common/secure_wipe.hpp"
#include "common/utf16.hpp"
#include "hosts/window/app_identity.hpp"
#include "hosts/window/engine_restart.hpp"
#include "hosts/window/runtime_version.hpp"
#include "hosts/window/view_creation.hpp"
#include "hosts/window/win32/bridge_script.hpp"
#include "hosts/window/win32/page_response.hpp"
#include "hosts/window/win32/script_dialogs.hpp"
#include "hosts/window/win32/setup_calls.hpp"
#include "hosts/window/win32/single_instance.hpp"
#include "hosts/window/win32/title_bar_theme.hpp"
#include "hosts/window/win32/view_settings.hpp"
#include "hosts/window/win32/webview2_runtime.hpp"
#include "hosts/window/win32/window_geometry.hpp"
#include "hosts/window/window_theme.hpp"

namespace qel::window {

namespace {

constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

// Takes a string the engine allocated: as UTF-8, and frees it.
std::string take_engine_string(LPWSTR text) {
  if (text == nullptr) return {};
  const std::size_t length = std::wcslen(text);
  std::string out = os::narrow(std::wstring_view(text, length));
  ::CoTaskMemFree(text);
  return out;
}

Result<std::wstring> local_app_data() {
  PWSTR folder = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder)))
    return fail("cannot find the local application data folder");
  std::wstring out = folder;
  ::CoTaskMemFree(folder);
  return out;
}

}  // namespace

Win32WindowHost::Win32WindowHost()
    : ui_(std::make_shared<Win32UiThread>()),
      page_(std::make_shared<WebViewPage>(static_cast<WebView&>(*this), ui_,
                                          std::string(kWebView2PageOrigin))) {}

Win32WindowHost::~Win32WindowHost() {
  ui_->detach();
  if (window_ != nullptr) ::DestroyWindow(window_);
}

Result<std::unique_ptr<Win32WindowHost>> Win32WindowHost::create() {
  std::unique_ptr<Win32WindowHost> host(new Win32WindowHost());
  auto folder = local_app_data();
  if (!folder) return std::move(folder).take_error();
  // The page's storage (its saved servers) lives here and survives restarts.
  host->user_data_folder_ = folder.value() + L"\\" + os::widen(kApplicationId);
  // The engine first: a machine without it is told so even where no window
  // could be shown. Its environment arrives from the message loop, by when the
  // window exists.
  host->start_engine();
  if (host->told_user_) return host;
  if (!host->failure_.empty()) return fail(host->failure_);
  if (auto built = host->build_window(); !built) return std::move(built).take_error();
  return host;
}

Result<void> Win32WindowHost::build_window() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW klass{};
  klass.cbSize = sizeof(klass);
  klass.lpfnWndProc = window_procedure;
  klass.hInstance = instance;
  klass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(32512));
  klass.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                                  ::GetSystemMetrics(SM_CXSMICON),
                                                  ::GetSystemMetrics(SM_CYSMICON), 0));
  klass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // The page's background, so that nothing white shows before the page has
  // drawn or while it catches up with a resize.
  klass.hbrBackground =
      ::CreateSolidBrush(RGB(kPageBackground.red, kPageBackground.green, kPageBackground.blue));
  klass.lpszClassName = SingleInstance::window_class();
  if (::RegisterClassExW(&klass) == 0) return fail("cannot register the window class");

  const std::wstring title = os::widen(kProductName);
  window_ = ::CreateWindowExW(0, klass.lpszClassName, title.c_str(), kWindowStyle, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              instance, this);
  if (window_ == nullptr) return fail("cannot create the window");
  window_built_ = true;
  ui_->attach(window_);
  follow_system_title_bar(window_);

  const RECT frame = initial_window_frame(window_, kWindowStyle);
  ::SetWindowPos(window_, nullptr, frame.left, frame.top, frame.right - frame.left,
                 frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(window_, SW_SHOWNORMAL);
  ::UpdateWindow(window_);
  ::SetForegroundWindow(window_);
  if (environment_) create_controller();
  return {};
}

void Win32WindowHost::start_engine() {
  const int generation = engines_.begin();
  auto handler = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this, generation](HRESULT result, ICoreWebView2Environment* environment) {
        return on_environment(generation, result, environment);
      });
  if (auto problem = start_webview2_environment(user_data_folder_, nullptr, handler.get()))
    runtime_problem(*problem);
}

void Win32WindowHost::runtime_problem(const RuntimeProblem& problem) {
  // The user is told in words of their own (standard error and a message box);
  // the program then ends with the start-up failure's status.
  show_runtime_notice(problem, window_);
  told_user_ = true;
  exit_status_ = kStartFailureStatus;
  if (window_ != nullptr) ::DestroyWindow(window_);
}

HRESULT Win32WindowHost::on_environment(int generation, HRESULT result,
                                        ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    runtime_problem(runtime_problem_from_completion(FAILED(result) ? result : E_FAIL));
    return S_OK;
  }
  environment->AddRef();
  environment_ = ComRef<ICoreWebView2Environment>::adopt(environment);
  shared_buffers_ = environment_.query<ICoreWebView2Environment12>(IID_ICoreWebView2Environment12);
  if (auto watched = environment_.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5)) {
    EventRegistrationToken token{};
    watched->add_BrowserProcessExited(
        callback<ICoreWebView2BrowserProcessExitedEventHandler>(
            IID_ICoreWebView2BrowserProcessExitedEventHandler,
            // This environment's report only: after a restart the handler of
            // the one before must not stand for the engine that runs now.
            [this, generation](ICoreWebView2Environment*,
                               ICoreWebView2BrowserProcessExitedEventArgs*) {
              if (engines_.exited(generation)) ui_->post([this] { restart_now(); });
              return S_OK;
            })
            .get(),
        &token);
  }
  // The environment may come before the window exists; then the window asks.
  if (window_ != nullptr) create_controller();
  return S_OK;
}

void Win32WindowHost::create_controller() {
  if (controller_requested_) return;
  controller_requested_ = true;
  auto handler = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT done, ICoreWebView2Controller* controller) {
        return on_controller(done, controller);
      });
  const HRESULT created = environment_->CreateCoreWebView2Controller(window_, handler.get());
  if (FAILED(created))
    engine_failed("the WebView2 view could not be created (" + hresult_text(created) + ")");
}

HRESULT Win32WindowHost::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  switch (view_creation_outcome(static_cast<std::uint32_t>(result), controller != nullptr,
                                window_ != nullptr)) {
    case ViewCreation::show:
      break;
    case ViewCreation::closed:
      // The window was closed while the view was being made: the end the user
      // asked for. A view that came anyway is let go.
      if (controller != nullptr) controller->Close();
      return S_OK;
    case ViewCreation::failed:
      engine_failed("the WebView2 view could not be created (" + hresult_text(result) + ")");
      return S_OK;
  }
  controller->AddRef();
  controller_ = ComRef<ICoreWebView2Controller>::adopt(controller);
  SetupCalls setup;
  setup.check(controller_->get_CoreWebView2(view_.put()), "get_CoreWebView2");
  if (!view_) {
    setup_failed(setup.failed() ? setup.failure() : "get_CoreWebView2: no view");
    return S_OK;
  }
  shared_buffers_view_ = view_.query<ICoreWebView2_17>(IID_ICoreWebView2_17);
  configure_view(setup);
  watch_view(setup);
  // The view, too, shows the page's background until the page has drawn.
  if (auto colours = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    const COREWEBVIEW2_COLOR background{255, kPageBackground.red, kPageBackground.green,
                                        kPageBackground.blue};
    setup.check(colours->put_DefaultBackgroundColor(background), "put_DefaultBackgroundColor");
  }
  // The bridge must be in place before the page's first script runs: the page
  // is loaded once the engine has taken it.
  setup.check(
      view_->AddScriptToExecuteOnDocumentCreated(
          os::widen(kWebView2BridgeScript).c_str(),
          callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
              IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
              [this](HRESULT added, LPCWSTR) {
                if (FAILED(added)) {
                  setup_failed("AddScriptToExecuteOnDocumentCreated: " + hresult_text(added));
                } else if (window_ != nullptr) {
                  page_->start();
                }
                return S_OK;
              })
              .get()),
      "AddScriptToExecuteOnDocumentCreated");
  // A view without one of its guard rails or without its bridge is not shown.
  if (setup.failed()) {
    setup_failed(setup.failure());
    return S_OK;
  }
  fit_view();
  controller_->put_IsVisible(TRUE);
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  return S_OK;
}

void Win32WindowHost::configure_view(SetupCalls& setup) {
  lock_down_view(view_, setup);
  // Every request to the page's origin is answered by the program.
  setup.check(view_->AddWebResourceRequestedFilter(
                  os::widen(std::string(kWebView2PageOrigin) + "/*").c_str(),
                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
              "AddWebResourceRequestedFilter");
}

void Win32WindowHost::watch_view(SetupCalls& setup) {
  EventRegistrationToken token{};
  setup.check(view_->add_NavigationStarting(
                  callback<ICoreWebView2NavigationStartingEventHandler>(
                      IID_ICoreWebView2NavigationStartingEventHandler,
                      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                        LPWSTR uri = nullptr;
                        args->get_Uri(&uri);
                        if (!page_->allow_navigation(take_engine_string(uri)))
                          args->put_Cancel(TRUE);
                        return S_OK;
                      })
                      .get(),
                  &token),
              "add_NavigationStarting");
  setup.check(view_->add_FrameNavigationStarting(
                  callback<ICoreWebView2NavigationStartingEventHandler>(
                      IID_ICoreWebView2NavigationStartingEventHandler,
                      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                        LPWSTR uri = nullptr;
                        args->get_Uri(&uri);
                        if (!page_->allow_frame_navigation(take_engine_string(uri)))
                          args->put_Cancel(TRUE);
                        return S_OK;
                      })
                      .get(),
                  &token),
              "add_FrameNavigationStarting");
  // No new windows: window.open answers null, links with a target go nowhere.
  setup.check(view_->add_NewWindowRequested(
                  callback<ICoreWebView2NewWindowRequestedEventHandler>(
                      IID_ICoreWebView2NewWindowRequestedEventHandler,
                      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                        args->put_Handled(TRUE);
                        return S_OK;
                      })
                      .get(),
                  &token),
              "add_NewWindowRequested");
  if (auto downloads = view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    setup.check(downloads->add_DownloadStarting(
                    callback<ICoreWebView2DownloadStartingEventHandler>(
                        IID_ICoreWebView2DownloadStartingEventHandler,
                        [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                          args->put_Cancel(TRUE);
                          return S_OK;
                        })
                        .get(),
                    &token),
                "add_DownloadStarting");
  }
  // The page asks for nothing (camera, clipboard reading, notifications …).
  setup.check(view_->add_PermissionRequested(
                  callback<ICoreWebView2PermissionRequestedEventHandler>(
                      IID_ICoreWebView2PermissionRequestedEventHandler,
                      [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                        return S_OK;
                      })
                      .get(),
                  &token),
              "add_PermissionRequested");
  setup.check(view_->add_WebResourceRequested(
                  callback<ICoreWebView2WebResourceRequestedEventHandler>(
                      IID_ICoreWebView2WebResourceRequestedEventHandler,
                      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                        serve(args);
                        return S_OK;
                      })
                      .get(),
                  &token),
              "add_WebResourceRequested");
  setup.check(
      view_->add_WebMessageReceived(
          callback<ICoreWebView2WebMessageReceivedEventHandler>(
              IID_ICoreWebView2WebMessageReceivedEventHandler,
              [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                LPWSTR source = nullptr;
                args->get_Source(&source);
                const std::string from = take_engine_string(source);
                LPWSTR message = nullptr;
                // Only text messages: the bridge sends its requests as JSON text.
                if (FAILED(args->TryGetWebMessageAsString(&message)) || message == nullptr)
                  return S_OK;
                const std::size_t length = std::wcslen(message);
                std::string text =
                    utf16_to_utf8(std::u16string_view(reinterpret_cast<char16_t*>(message), length))
                        .value_or(std::string());
                // The request may carry a password.
                secure_wipe(message, length * sizeof(wchar_t));
                ::CoTaskMemFree(message);
                page_->on_web_message(from, text);
                wipe(text);
                return S_OK;
              })
              .get(),
          &token),
      "add_WebMessageReceived");
  setup.check(
      view_->add_ScriptDialogOpening(
          callback<ICoreWebView2ScriptDialogOpeningEventHandler>(
              IID_ICoreWebView2ScriptDialogOpeningEventHandler,
              [this](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
                args->AddRef();
                answer_dialog(ComRef<ICoreWebView2ScriptDialogOpeningEventArgs>::adopt(args));
                return S_OK;
              })
              .get(),
          &token),
      "add_ScriptDialogOpening");
  setup.check(
      view_->add_ProcessFailed(
          callback<ICoreWebView2ProcessFailedEventHandler>(
              IID_ICoreWebView2ProcessFailedEventHandler,
              [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                args->get_ProcessFailedKind(&kind);
                using F = WebViewPage::EngineFailure;
                F failure = F::other;
                if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
                  failure = F::page_process_gone;
                else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
                  failure = F::page_unresponsive;
                else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
                  failure = F::engine_gone;
                // Not from inside the engine's event: from the window's queue.
                switch (page_->on_engine_failure(failure)) {
                  case WebViewPage::Recovery::reload_page:
                    ui_->post([this] { page_->start(); });
                    break;
                  case WebViewPage::Recovery::restart_engine:
                    ui_->post([this] { restart_engine(); });
                    break;
                  case WebViewPage::Recovery::none:
                    break;
                }
                return S_OK;
              })
              .get(),
          &token),
      "add_ProcessFailed");
}

void Win32WindowHost::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  args->get_Request(request.put());
  if (!request) return;
  LPWSTR address = nullptr;
  request->get_Uri(&address);
  if (auto response = page_response(environment_.get(), take_engine_string(address)))
    args->put_Response(response.get());
}

void Win32WindowHost::answer_dialog(ComRef<ICoreWebView2ScriptDialogOpeningEventArgs> args) {
  COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
  args->get_Kind(&kind);
  LPWSTR text = nullptr;
  args->get_Message(&text);
  const std::string message = take_engine_string(text);
  using D = WebViewPage::ScriptDialog;
  D dialog = D::before_unload;
  if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT) dialog = D::alert;
  if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM) dialog = D::confirm;
  if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT) dialog = D::prompt;
  const std::optional<DialogLook> look = page_->dialog_for(dialog, message);
  if (!look) {
    args->Accept();
    return;
  }
  std::optional<std::wstring> initial;
  if (dialog == D::prompt) {
    LPWSTR given = nullptr;
    args->get_DefaultText(&given);
    initial = os::widen(take_engine_string(given));
  }
  // The page waits for the answer; the dialog runs from the window's queue,
  // not inside the engine's event.
  ComRef<ICoreWebView2Deferral> deferral;
  args->GetDeferral(deferral.put());
  ui_->post([this, args, deferral, look = *look, message = os::widen(message), initial] {
    const ScriptDialogAnswer answer = show_script_dialog(window_, look, message, initial);
    if (answer.accepted) {
      if (initial) args->put_ResultText(answer.text.c_str());
      args->Accept();
    }
    if (deferral) deferral->Complete();
  });
}

void Win32WindowHost::setup_failed(const std::string& call) {
  // Told as a runtime that does not work: standard error and a message box,
  // then the start-up failure's status.
  if (controller_) controller_->Close();
  runtime_problem(RuntimeProblem{
      RuntimeProblemKind::failed,
      runtime_failed_notice("the WebView2 view could not be set up (" + call + ")")});
}

void Win32WindowHost::engine_failed(const std::string& cause) {
  exit_status_ = kStartFailureStatus;
  if (!window_built_) {
    // Still in create(), which reports it.
    failure_ = cause;
    return;
  }
  std::string_view lead = kStartFailure;
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(lead.size()), lead.data(), cause.c_str());
  std::fflush(stderr);
  if (window_ != nullptr) ::DestroyWindow(window_);
}

void Win32WindowHost::restart_engine() {
  if (window_ == nullptr) return;
  if (controller_) controller_->Close();
  shared_buffers_view_.reset();
  view_.reset();
  controller_.reset();
  shared_buffers_.reset();
  // The lost engine keeps the profile folder until it reports its exit: the
  // new one starts then (its environment is kept to hear that), or when the
  // time is up.
  lost_environment_ = std::move(environment_);
  if (engines_.restart_wanted()) {
    restart_now();
    return;
  }
  ::SetTimer(
      window_, kRestartTimer,
      static_cast<UINT>(
          std::chrono::duration_cast<std::chrono::milliseconds>(kEngineRestartBound).count()),
      nullptr);
}

void Win32WindowHost::restart_now() {
  if (window_ != nullptr) ::KillTimer(window_, kRestartTimer);
  lost_environment_.reset();
  if (window_ == nullptr) return;
  controller_requested_ = false;
  start_engine();  // a failure is told to the user and closes the window
}

void Win32WindowHost::fit_view() {
  if (!controller_ || window_ == nullptr) return;
  RECT bounds{};
  ::GetClientRect(window_, &bounds);
  controller_->put_Bounds(bounds);
}

void Win32WindowHost::bring_forward() {
  if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
  ::SetForegroundWindow(window_);
}

void Win32WindowHost::navigate(std::string_view uri) {
  if (view_) view_->Navigate(os::widen(uri).c_str());
}

void Win32WindowHost::post_lost(const char* call, HRESULT result) {
  // Never the message itself: it may hold what the user typed or a session's output.
  std::fprintf(stderr, "QEL: a message to the page was lost (%s: %s)\n", call,
               hresult_text(result).c_str());
  std::fflush(stderr);
}

void Win32WindowHost::post_json(const std::string& json) {
  if (!view_) return;
  std::wstring text = os::widen(json);
  const HRESULT posted = view_->PostWebMessageAsJson(text.c_str());
  secure_wipe(text.data(), text.size() * sizeof(wchar_t));
  // The answer counts as given, as the page logic expects of every post: a
  // request is answered once, and never again.
  if (FAILED(posted)) post_lost("PostWebMessageAsJson", posted);
}

bool Win32WindowHost::can_post_bytes() const {
  return shared_buffers_ && shared_buffers_view_;
}

void Win32WindowHost::post_bytes(const std::string& bytes) {
  ComRef<ICoreWebView2SharedBuffer> buffer;
  const HRESULT created = shared_buffers_->CreateSharedBuffer(bytes.size(), buffer.put());
  if (FAILED(created) || !buffer) {
    post_lost("CreateSharedBuffer", FAILED(created) ? created : E_POINTER);
    return;
  }
  BYTE* memory = nullptr;
  const HRESULT mapped = buffer->get_Buffer(&memory);
  if (FAILED(mapped) || memory == nullptr) {
    post_lost("get_Buffer", FAILED(mapped) ? mapped : E_POINTER);
  } else {
    std::memcpy(memory, bytes.data(), bytes.size());
    const HRESULT posted = shared_buffers_view_->PostSharedBufferToScript(
        buffer.get(), COREWEBVIEW2_SHARED_BUFFER_ACCESS_READ_ONLY, nullptr);
    if (FAILED(posted)) post_lost("PostSharedBufferToScript", posted);
  }
  // The page's view of the memory stays until the page releases it.
  buffer->Close();
}

LRESULT CALLBACK Win32WindowHost::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                   LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* host = reinterpret_cast<Win32WindowHost*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (host == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return host->handle(window, message, wparam, lparam);
}

LRESULT Win32WindowHost::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == SingleInstance::bring_forward_message()) {
    bring_forward();
    return 0;
  }
  switch (message) {
    case Win32UiThread::kRunPostedWork:
      ui_->run_posted();
      return 0;
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize =
          minimum_window_frame(window, kWindowStyle);
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (controller_) controller_->put_IsVisible(wparam != SIZE_MINIMIZED);
      fit_view();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_TIMER:
      if (wparam != kRestartTimer) break;
      ::KillTimer(window, kRestartTimer);
      if (engines_.restart_time_up()) restart_now();
      return 0;
    case WM_SETTINGCHANGE:
      if (is_colour_change(lparam)) follow_system_title_bar(window);
      break;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_DESTROY:
      // The page and its sessions end with the window; late events are dropped.
      page_->window_closed();
      ui_->detach();
      if (controller_) controller_->Close();
      window_ = nullptr;
      // A start from now on opens a window of its own, while this process
      // waits for the engine below.
      SingleInstance::release();
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

int Win32WindowHost::run() {
  if (window_ == nullptr) return exit_status_;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // With the view closed the engine writes the page's storage and ends its
  // processes; its messages keep being handled until it says it has ended.
  // The environment is kept for that word.
  shared_buffers_view_.reset();
  view_.reset();
  controller_.reset();
  shared_buffers_.reset();
  // (A restart that was still waiting for the lost engine waits for it here.)
  const bool watching = environment_ || lost_environment_;
  const auto deadline = std::chrono::steady_clock::now() + kEngineExitBound;
  while (watching && !engines_.current_exited() && std::chrono::steady_clock::now() < deadline) {
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return exit_status_;
}

}  // namespace qel::window
