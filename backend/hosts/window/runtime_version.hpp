#pragma once

// Which WebView2 runtime the Windows window can use, and what the user is told
// when there is none or only an old one. Platform-neutral: the Windows side
// reads the registry and hands the install folder over as UTF-8.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::window {

// A runtime version: four numbers, e.g. 130.0.2849.39. The third one is the
// build, the number that grows with every release and that interfaces are
// tied to.
struct RuntimeVersion {
  std::array<std::uint32_t, 4> parts{};

  std::uint32_t build() const { return parts[2]; }
  std::string text() const;  // "130.0.2849.39"
  friend bool operator==(const RuntimeVersion&, const RuntimeVersion&) = default;
};

// The oldest runtime the window works with: build 1185 added
// ICoreWebView2Controller4 (AllowExternalDrop), the newest interface the
// window uses on every runtime; newer ones (PostSharedBufferToScript) are used
// only where the runtime has them. 1185 shipped as version 100.0.1185.x.
inline constexpr std::uint32_t kRequiredRuntimeBuild = 1185;
inline constexpr RuntimeVersion kRequiredRuntimeVersion{{100, 0, kRequiredRuntimeBuild, 0}};

// Where the user gets the runtime: Microsoft's download of the Evergreen
// WebView2 Runtime installer.
inline constexpr std::string_view kRuntimeDownloadUrl =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// The version an installed runtime's folder is named after: its last path
// component ('\' or '/' separated; trailing separators are ignored) must be
// four dot-separated decimal numbers of at most five digits, each no more than
// 65535 (a Windows file version part), without signs, blanks or leading zeros.
// Nothing for anything else.
std::optional<RuntimeVersion> runtime_version_from_folder(std::string_view folder);

// Whether the window can run on this runtime (its build is at least
// kRequiredRuntimeBuild).
bool runtime_is_recent_enough(const RuntimeVersion& version);

// The user's notices, in the page's language, each saying what is needed and
// where to get it.
std::string runtime_missing_notice();
std::string runtime_too_old_notice(const RuntimeVersion& found);
// The runtime is there but could not be started; `cause` is the system's text.
std::string runtime_failed_notice(std::string_view cause);

}  // namespace qel::window
