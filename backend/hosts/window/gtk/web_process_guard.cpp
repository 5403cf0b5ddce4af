// The web engine's web processes show the page and so hold what the user types
// into it, passwords included, for as long as the page lives. Each one loads
// this module (as a web-process extension) before it shows anything, and it
// keeps the process's memory to itself as qel keeps its own: no core file, no
// ptrace attach or /proc memory reading by other processes of the user.
// A process on Linux can only make itself non-dumpable, hence code inside it.
//
// Once the process is guarded, every page made in it tells its web view so
// (web_process_guard_report.hpp): the window serves the page only to a process
// that has, so a module that is there but never ran stops the program instead
// of leaving the page unguarded.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "common/os/process_hardening.hpp"
#include "hosts/window/gtk/web_process_guard_report.hpp"

namespace {

void report_guarded(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  // Sent before the page's first load: the engine sends the load's requests
  // after it, on the same channel to the window.
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(qel::window::kGuardReportMessage, nullptr), nullptr, nullptr,
      nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  if (auto guarded = qel::os::protect_process_memory(false); !guarded) {
    // A web process that cannot be guarded shows no page.
    g_printerr("qel web process: %s\n", guarded.error().c_str());
    _exit(1);
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(report_guarded), nullptr);
}
