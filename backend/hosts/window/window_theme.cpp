// Whether the window's title bar is dark.
#include "hosts/window/window_theme.hpp"

namespace qel::window {

bool title_bar_dark(std::optional<std::uint32_t> apps_use_light_theme) {
  return apps_use_light_theme.has_value() && *apps_use_light_theme == 0;
}

}  // namespace qel::window
