// Reading the user's app mode from the registry and giving the window's title bar its colour.
#include "hosts/window/win32/title_bar_theme.hpp"

#include <dwmapi.h>

#include <cwchar>
#include <optional>

#include "hosts/window/window_theme.hpp"

namespace qel::window {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 and later; older systems
// refuse it, and the title bar stays light).
constexpr DWORD kUseImmersiveDarkMode = 20;

std::optional<std::uint32_t> apps_use_light_theme() {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (::RegGetValueW(
          HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

}  // namespace

void follow_system_title_bar(HWND window) {
  const BOOL dark = title_bar_dark(apps_use_light_theme()) ? TRUE : FALSE;
  ::DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof dark);
}

bool is_colour_change(LPARAM lparam) {
  const auto* area = reinterpret_cast<const wchar_t*>(lparam);
  return area != nullptr && std::wcscmp(area, L"ImmersiveColorSet") == 0;
}

}  // namespace qel::window
