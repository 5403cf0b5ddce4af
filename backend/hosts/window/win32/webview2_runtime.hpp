#pragma once

// Finding the WebView2 runtime and starting the creation of its environment,
// for the Windows window. Microsoft's WebView2Loader.dll is used when it sits
// beside the program; otherwise the installed Evergreen runtime is found
// through the registry, its version checked, and its client library called
// directly. When neither works, the user is told what is missing and where to
// get it.

#include <windows.h>
// windows.h first: WebView2.h needs its types.
#include <WebView2.h>

#include <optional>
#include <string>

namespace qel::window {

// Where the Evergreen runtime (stable channel) records its install folder, in
// HKLM or HKCU, 32-bit view.
inline constexpr const wchar_t* kRuntimeClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

enum class RuntimeProblemKind {
  missing,  // no runtime installed (or its files are gone)
  too_old,  // installed, older than kRequiredRuntimeBuild
  failed,   // there, but loading or calling it failed
};

struct RuntimeProblem {
  RuntimeProblemKind kind;
  std::string notice;  // the user's text (UTF-8), see runtime_version.hpp
};

// Starts creating the environment: on success the runtime calls `handler`
// later, on this thread's message loop, with the environment or a failure.
// Nothing is returned then; otherwise what went wrong, and `handler` is not
// called. `user_data_folder` empty: the runtime's default. The library that
// was used stays loaded for the life of the process.
[[nodiscard]] std::optional<RuntimeProblem> start_webview2_environment(
    const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// What to tell the user when the runtime reports a failure to `handler`
// after a successful start (e.g. its browser process could not start): no
// runtime for the loader's "file not found", otherwise a failure with the
// system's reason.
RuntimeProblem runtime_problem_from_completion(HRESULT result);

// Tells the user: kStartFailure, ": " and the notice on standard error, and the
// notice in a message box titled "QEL" that waits for OK (owned by `owner`
// when the window already exists, so that it shows in front of it). The
// caller then exits with kStartFailureStatus.
void show_runtime_notice(const RuntimeProblem& problem, HWND owner = nullptr);

}  // namespace qel::window
