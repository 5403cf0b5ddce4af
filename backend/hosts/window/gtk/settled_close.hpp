// Closing the GTK window without cutting off the page's last writes.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>

namespace qel::window {

// Closes the window without cutting off what the page has just done. The page
// process sends its storage writes to the engine's storage process on its own
// schedule; destroying the view right after a write (a save, then the close
// button) ended that process before a large write had left it, and the value
// was gone at the next start. So the window is hidden at once, the page is
// asked for one round trip (it answers once everything it had queued before is
// through), and only then is the window destroyed; a page that does not answer
// within `bound` is not waited for. Repeated requests while closing are no-ops.
void close_when_page_settled(GtkWidget* window, WebKitWebView* view,
                             std::chrono::milliseconds bound);

// True once close_when_page_settled has started on the window: it is not to be
// shown again (a second start raising it, say).
bool closing(GtkWidget* window);

}  // namespace qel::window
