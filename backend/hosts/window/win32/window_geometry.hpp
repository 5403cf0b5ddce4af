// The Win32 window's first frame and minimum size.
#pragma once

#include <windows.h>

namespace qel::window {

// The window's sizes are logical pixels of its inner area; these give the
// outer sizes at the window's own DPI (per monitor).

// Where the window first stands: the inner size 1120 x 760, centred on the
// work area of its monitor, smaller where that area is (window_frame.hpp).
RECT initial_window_frame(HWND window, DWORD style);

// The smallest outer size the user may give it: 720 x 620 inside, or the
// work area on a screen smaller than that.
POINT minimum_window_frame(HWND window, DWORD style);

}  // namespace qel::window
