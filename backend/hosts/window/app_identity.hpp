// The application's name, version, page origin and window sizes, fixed at build time.
#pragma once

#include <chrono>
#include <string_view>

#include "common/build_info.hpp"

namespace qel::window {

// The application's identity and window settings, fixed at build time.
inline constexpr std::string_view kProductName = "QEL";
inline constexpr int kVersionMajor = QEL_VERSION_MAJOR;
inline constexpr int kVersionMinor = QEL_VERSION_MINOR;
inline constexpr int kVersionMicro = QEL_VERSION_PATCH;
using qel::kApplicationId;
using qel::kVersion;

inline constexpr int kWindowWidth = 1120;
inline constexpr int kWindowHeight = 760;
inline constexpr int kWindowMinWidth = 720;
inline constexpr int kWindowMinHeight = 620;

// The page is served from the program itself under this scheme and host.
inline constexpr std::string_view kPageScheme = "qel";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "qel://localhost";
inline constexpr std::string_view kPageEntry = "qel://localhost/index.html";
inline constexpr std::string_view kPageEntryPath = "/index.html";
static_assert(kPageEntry.starts_with(kPageOrigin) && kPageEntry.ends_with(kPageEntryPath));
// The page asks the program for its events here (see gtk/bridge.js,
// which fetches kEventsUrl).
inline constexpr std::string_view kEventsPath = "/__events";
inline constexpr std::string_view kEventsUrl = "qel://localhost/__events";
static_assert(kEventsUrl.ends_with(kEventsPath) && kEventsUrl.starts_with(kPageScheme));

// The page may load only its own files. It sends commands through the web view's
// script message handlers, which are no network endpoint at all, and fetches its
// events from the program's own events address; connect-src admits that one URL
// and nothing else: every other fetch, XHR, WebSocket and beacon is refused (the
// page's own files included). It has no base element, no form that submits
// anywhere and no plug-in object, so those are shut too: an injected <base>
// cannot redirect its relative URLs, an injected form cannot post a typed
// password away, no <object> loads.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src qel://localhost/__events; "
    "base-uri 'none'; form-action 'none'; object-src 'none'";
static_assert(kContentSecurityPolicy.find(kEventsUrl) != std::string_view::npos);

// The WebView2 window serves the page from this https host of the program's own:
// WebView2 has no scheme of the program's without extra registration, and a
// ".localhost" name never leaves the machine even if a request were not
// answered by the program. The page talks to the program through the engine's
// message channel only, so its policy lets it connect nowhere; the rest is
// the policy above.
inline constexpr std::string_view kWebView2PageOrigin = "https://qel.localhost";
inline constexpr std::string_view kWebView2ContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'none'; "
    "base-uri 'none'; form-action 'none'; object-src 'none'";

// How long the process waits at exit for the web engine to write the page's
// storage and end its processes: the engines write asynchronously in processes
// of their own, and ending the program right after a save could lose it.
inline constexpr auto kEngineExitBound = std::chrono::seconds(5);

// After this many lost page processes the window stays blank instead of
// bringing the page back forever.
inline constexpr int kMaxPageRecoveries = 3;

// Start-up failure: this text, ": " and the cause on standard error, and this status.
inline constexpr std::string_view kStartFailure = "启动 QEL 失败";
inline constexpr int kStartFailureStatus = 101;

}  // namespace qel::window
