// The window's colours around the page: its background, and whether its title bar is dark.
#pragma once

#include <cstdint>
#include <optional>

namespace qel::window {

// The page's own background (--page-bg in the page's style sheet), as red,
// green and blue: the window and the web view show it before the page has
// drawn and while a resize catches up, instead of a white flash.
struct Rgb {
  std::uint8_t red, green, blue;
};
inline constexpr Rgb kPageBackground{0x08, 0x0c, 0x12};

// Whether the title bar is drawn dark: as the system's apps are, which the
// user's AppsUseLightTheme setting says (0: dark). Without the setting (older
// systems), light.
bool title_bar_dark(std::optional<std::uint32_t> apps_use_light_theme);

}  // namespace qel::window
