// Locking the WebView2 view down to the program's page.
#pragma once

#include <windows.h>
// windows.h first: WebView2.h needs its types.
#include <WebView2.h>

#include "hosts/window/win32/com_callback.hpp"
#include "hosts/window/win32/setup_calls.hpp"

namespace qel::window {

// Turns off what would make the view a browser rather than the program's page:
// developer tools, the engine's dialogs and menus, the status bar, zoom,
// browser keys, swipe navigation, password saving and autofill. Settings the
// runtime does not have are left alone; every other call goes through `setup`.
void lock_down_view(const ComRef<ICoreWebView2>& view, SetupCalls& setup);

}  // namespace qel::window
