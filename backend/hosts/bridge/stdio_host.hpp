#pragma once

// The hosts: programs around one command table. bridge/ is qel-bridge, the
// headless host that speaks JSON lines on stdin/stdout (tests, benchmarks);
// window/ is qel, the GTK/WebKitGTK window. Each picks the Linux
// implementations of the platform interfaces.

#include <condition_variable>
#include <cstddef>
#include <istream>
#include <memory>
#include <mutex>
#include <string>

#include "app/commands/command_table.hpp"
#include "hosts/bridge/line_writer.hpp"
#include "common/event_sink.hpp"

namespace qel {

// The headless host: one JSON request per input line, answers and events as JSON
// lines on the output. Used by integration tests and benchmarks.
//   request: {"id": <integer>, "cmd": "<name>", "args": {...}}
//   answer:  {"id": <id>, "ok": <value>} or {"id": <id>, "error": "<text>"}
//   event:   {"event": "<name>", "payload": {...}}
class StdioHost {
 public:
  explicit StdioHost(std::shared_ptr<LineWriter> out);

  // The event sink for session threads: events become output lines.
  EventSinkPtr events() const { return events_; }

  // Reads requests until end of input, then waits for every outstanding answer.
  void serve(std::istream& in, commands::CommandTable& table);

  // Handles one input line (exposed for tests).
  void handle_line(const std::string& line, commands::CommandTable& table);

 private:
  void answer(const nlohmann::json& id, commands::Answer answer);

  std::shared_ptr<LineWriter> out_;
  EventSinkPtr events_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t outstanding_ = 0;
};

}  // namespace qel
