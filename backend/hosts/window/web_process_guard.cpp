// The web engine's web processes show the page and so hold what the user types
// into it, passwords included, for as long as the page lives. Each one loads
// this module (as a web-process extension) before it shows anything, and it
// keeps the process's memory to itself as qel keeps its own: no core file, no
// ptrace attach or /proc memory reading by other processes of the user.
// A process on Linux can only make itself non-dumpable, hence code inside it.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "common/os/process_hardening.hpp"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  if (auto guarded = qel::os::protect_process_memory(false); !guarded) {
    // A web process that cannot be guarded shows no page.
    g_printerr("qel web process: %s\n", guarded.error().c_str());
    _exit(1);
  }
}
