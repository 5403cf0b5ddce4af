// The page's font list in the GTK window, trimmed to the installed families.
#pragma once

#include <webkit2/webkit2.h>

namespace qel::window {

// Gives the page's text its font list without the families fontconfig does not
// have (see installed_font_style), as a user style sheet of the content
// manager. Must run before the page loads.
void add_installed_font_style(WebKitUserContentManager* content);

}  // namespace qel::window
