// The WebView2 response for a request of the page: its file, or 404.
#pragma once

#include <windows.h>
// windows.h first: WebView2.h needs its types.
#include <WebView2.h>

#include <string_view>

#include "hosts/window/win32/com_callback.hpp"

namespace qel::window {

// The engine's answer to a request for `uri`: the page's file from the
// program's resources with its type and the page's security policy, or 404
// for anything else (another origin, a missing file).
ComRef<ICoreWebView2WebResourceResponse> page_response(ICoreWebView2Environment* environment,
                                                       std::string_view uri);

}  // namespace qel::window
