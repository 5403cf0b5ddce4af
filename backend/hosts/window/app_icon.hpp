// The application icon, drawn at any size, for both windows.
#pragma once

#include <cstdint>
#include <vector>

namespace qel::window {

// The application icon, drawn from shapes so that every size is sharp: a teal
// rounded square with a white "Q". Answers size*size pixels of straight
// (non-premultiplied) RGBA, rows top to bottom.
std::vector<std::uint8_t> draw_app_icon(int size);

// The window icon's size.
inline constexpr int kWindowIconSize = 32;

}  // namespace qel::window
