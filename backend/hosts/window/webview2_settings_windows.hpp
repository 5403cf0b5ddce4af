#pragma once

#include <windows.h>
// windows.h first: WebView2.h needs its types.
#include <WebView2.h>

namespace qel::window {

// Turns off what would make the view a browser rather than the program's page:
// developer tools, the engine's dialogs and menus, the status bar, zoom,
// browser keys, swipe navigation, password saving and autofill, and files
// dropped from outside. Settings the runtime does not have are left alone.
void lock_down_view(ICoreWebView2* view, ICoreWebView2Controller* controller);

}  // namespace qel::window
