// The page's bridge script in the WebView2 window.
#pragma once

namespace qel::window {

// The page's bridge in the WebView2 window, run before any page script:
// window.__qel with the same invoke/listen contract as in every window, over
// the engine's message channel (web_view_page.hpp describes the messages).
extern const char* const kWebView2BridgeScript;

}  // namespace qel::window
