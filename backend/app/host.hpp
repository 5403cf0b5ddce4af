#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/result.hpp"

namespace qel {

// What the backend needs from a host program: a way to deliver command
// requests to the table, to emit named events from any thread, and to run.
// Implementations: the GTK/WebKitGTK window, the stdio host `qel-bridge`.
class Host {
 public:
  // Answers one request exactly once, from any thread: the JSON answer, or an
  // error text for the page's rejection.
  using Respond = std::function<void(Result<nlohmann::json>)>;
  // Returns false when the name matches no command; the host then answers with
  // its own error.
  using Handler = std::function<bool(std::string_view name, nlohmann::json args, Respond respond)>;
  // Called when the page that opened the sessions has gone away: a reload or a
  // new load, a crash of the web process, the window closing, or (qel-bridge) the
  // end of its input. Sessions belong to the page, so the current one ends.
  using PageGone = std::function<void()>;

  virtual ~Host() = default;
  virtual void set_command_handler(Handler handler) = 0;
  virtual void set_page_gone_handler(PageGone handler) = 0;
  // The event sink handed to session threads.
  virtual EventSinkPtr events() = 0;
  // Runs until the application ends; answers the process exit status.
  virtual int run() = 0;
};

}  // namespace qel
