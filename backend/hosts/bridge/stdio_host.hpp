#pragma once

// The hosts: programs around one command table. bridge/ is qel-bridge, the
// headless host that speaks JSON lines on stdin/stdout (tests, benchmarks);
// window/ is qel, the GTK/WebKitGTK window. Each picks the Linux
// implementations of the platform interfaces.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "app/commands/command_table.hpp"
#include "common/event_sink.hpp"
#include "hosts/bridge/line_writer.hpp"

namespace qel {

// The command table that the host's own output acknowledgements go to while the
// host serves; null before and after.
struct OutputAckRoute {
  std::mutex mutex;
  commands::CommandTable* table = nullptr;
};

// The headless host: one JSON request per input line, answers and events as JSON
// lines on the output. Used by integration tests and benchmarks.
//   request: {"id": <integer>, "cmd": "<name>", "args": {...}}
//   answer:  {"id": <id>, "ok": <value>} or {"id": <id>, "error": "<text>"}
//   event:   {"event": "<name>", "payload": {...}}
// A line that is no such request, or longer than kMaxLineBytes, is answered
// {"id": null, "error": "<why>"} and the host goes on with the next line.
// The end of the input is the page going away: the current session ends.
//
// Output acknowledgement. A session stops reading from the server while more
// than 256 KiB of its output is unacknowledged; the page acknowledges what it
// has drawn with {"cmd": "ack_ssh_output", "args": {"sessionId": <id>,
// "bytes": <decoded bytes of ssh-output data>}}. By default this host sends that
// acknowledgement itself, for each ssh-output event, once the event's line has
// been written: a client that stops reading stops the session (and the server)
// through the full pipe, and clients that never heard of acknowledgements work
// unchanged. With Acknowledgement::by_client (qel-bridge started with
// QEL_BRIDGE_ACK=client in its environment) it does not, and the client sends
// ack_ssh_output lines itself, as the page does. The answers to those requests
// are ordinary answer lines.
class StdioHost {
 public:
  enum class Acknowledgement { by_host, by_client };

  // Longest request line taken. A whole paste fits many times over; longer lines
  // are never held in memory whole.
  static constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;
  // How long the end of input waits for the sessions it ends to close.
  static constexpr std::chrono::seconds kSessionEndBound{3};

  // Reads up to `size` bytes into `buffer`; 0 at the end of the input.
  using ReadChunk = std::function<std::size_t(char* buffer, std::size_t size)>;

  explicit StdioHost(std::shared_ptr<LineWriter> out,
                     Acknowledgement acknowledgement = Acknowledgement::by_host);

  // The event sink for session threads: events become output lines.
  EventSinkPtr events() const { return events_; }

  // Reads requests until end of input; then the page counts as gone: the current
  // session is ended, every outstanding answer is waited for, and (bounded) the
  // closing of the sessions that were ended.
  void serve(const ReadChunk& read, commands::CommandTable& table);
  void serve(std::istream& in, commands::CommandTable& table);
  void serve_fd(int fd, commands::CommandTable& table);

  // Handles one input line (exposed for tests).
  void handle_line(std::string_view line, commands::CommandTable& table);

 private:
  class Events;

  void answer(const nlohmann::json& id, commands::Answer answer);
  void session_opened(const std::string& session_id);
  void session_closed(const std::string& session_id);

  std::shared_ptr<LineWriter> out_;
  std::shared_ptr<OutputAckRoute> ack_route_;
  EventSinkPtr events_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t outstanding_ = 0;
  // Sessions this host's connect_ssh answered that have not said "disconnected".
  std::set<std::string, std::less<>> open_sessions_;
  std::set<std::string, std::less<>> closed_early_;
};

}  // namespace qel
