// The page's script dialogs as modal GTK dialogs of the window.
#pragma once

#include <webkit2/webkit2.h>

namespace qel::window {

// Shows the page's alert, confirm and prompt as modal GTK dialogs of the window
// (see dialog_look). Under WebDriver automation the engine's own dialogs stay,
// since the driver's alert commands only work with those.
void attach_script_dialogs(WebKitWebView* view, GtkWindow* parent);

}  // namespace qel::window
