// The GTK window's command bridge: the page's invoke() calls to the commands and back.
#pragma once

#include <webkit2/webkit2.h>

#include "app/host.hpp"

namespace qel::window {

// Carries the page's invoke() calls to the command handler and its answers back.
// A request arrives as the script message "qel" with a JSON text
// {"cmd": name, "args": {...}}; every request is answered exactly once, on the
// main thread, whatever thread the command finishes on.
class GtkCommandBridge {
 public:
  void attach(WebKitUserContentManager* content);
  void set_handler(Host::Handler handler) { handler_ = std::move(handler); }

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* message, Host::Respond respond);

  Host::Handler handler_;
};

}  // namespace qel::window
