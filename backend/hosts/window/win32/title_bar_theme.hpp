// The Win32 window's title bar in the system's light or dark mode.
#pragma once

#include <windows.h>

namespace qel::window {

// Draws the title bar dark or light as the user's apps are (their setting in
// the registry). Called when the window is made and again when the system
// says its colours changed (WM_SETTINGCHANGE "ImmersiveColorSet").
void follow_system_title_bar(HWND window);

// Whether a WM_SETTINGCHANGE is about the system's colours.
bool is_colour_change(LPARAM lparam);

}  // namespace qel::window
