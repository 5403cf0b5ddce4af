// Which addresses belong to the page's own origin, for every window.
#pragma once

#include <string_view>

#include "hosts/window/app_identity.hpp"

namespace qel::window {

// The page's origin is "<scheme>://<host>" without a slash: kPageOrigin where
// the engine lets the program serve a scheme of its own (WebKitGTK), an https
// host of the program's where it does not (WebView2).

// Whether a request is for the page's own origin (its files and, on WebKitGTK,
// its events address). Every web view serves such requests from the program
// itself and nothing else.
bool is_page_origin(std::string_view uri, std::string_view origin = kPageOrigin);

// Whether the window may go to an address. It shows one page, the program's own:
// only that page may load (at start, on a reload, after a crash of the engine)
// or move within itself (an address with only a fragment added). Anything else
// is refused, another file of the page's origin or a missing one included: such
// a load would keep the page's native bridge while showing something that is
// not the page, and offer the user no way back. Shared by every window host.
bool may_show_in_window(std::string_view uri, std::string_view origin = kPageOrigin);

}  // namespace qel::window
