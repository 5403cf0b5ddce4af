#include "hosts/bridge/stdio_host.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "app/commands/arguments.hpp"
#include "app/request.hpp"
#include "common/base64.hpp"
#include "common/secure_wipe.hpp"
#include "common/wiping_allocator.hpp"
#include "ssh/ssh_texts.hpp"

namespace qel {

namespace {

using ordered = nlohmann::ordered_json;

std::string dump(const ordered& value) {
  // Terminal output and error texts may carry bytes that are not UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

constexpr std::size_t kChunkBytes = 64 * 1024;

// Appends a text as a JSON string, exactly as dump() would write it. Most event
// texts (Base64 output above all, at tens of megabytes a second) are plain
// printable ASCII and go in as they are; the rest goes through the library.
void append_json_string(std::string& line, const std::string& text) {
  bool plain = true;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (!plain) {
    line += dump(ordered(text));
    return;
  }
  line += '"';
  line += text;
  line += '"';
}

std::string line_too_long_text() {
  return "request line is longer than " + std::to_string(StdioHost::kMaxLineBytes) + " bytes";
}

}  // namespace

class StdioHost::Events final : public EventSink {
 public:
  Events(std::shared_ptr<LineWriter> out, StdioHost& host,
         std::shared_ptr<OutputAckRoute> ack_route)
      : out_(std::move(out)), host_(host), ack_route_(std::move(ack_route)) {}

  void emit(std::string_view event, std::vector<EventField> payload) noexcept override {
    try {
      // "disconnected" is a session's last word: the host stops waiting for it.
      std::string session_id;
      bool ended = false;
      for (const auto& [key, value] : payload) {
        if (key == "session_id") session_id = value;
        if (key == "status" && value == ssh::texts::kStatusDisconnected)
          ended = event == ssh::texts::kStatusEvent;
      }
      // {"event":<name>,"payload":{<key>:<text>,...}}, keys in payload order.
      std::string line = "{\"event\":";
      append_json_string(line, std::string(event));
      line += ",\"payload\":{";
      bool first = true;
      for (const auto& [key, value] : payload) {
        if (!first) line += ',';
        first = false;
        append_json_string(line, key);
        line += ':';
        append_json_string(line, value);
      }
      line += "}}";
      out_->write_line(line);
      if (ack_route_ && event == ssh::texts::kOutputEvent) acknowledge(payload);
      if (ended) host_.session_closed(session_id);
    } catch (...) {
      // A failed delivery is not reported to anyone.
    }
  }

 private:
  // Through the command table, as a client's ack_ssh_output line would go; the
  // answer (an error once the session has ended or been replaced) is dropped.
  void acknowledge(const std::vector<EventField>& payload) {
    std::string session_id;
    std::size_t bytes = 0;
    for (const auto& [key, value] : payload) {
      if (key == "session_id") session_id = value;
      if (key == "data") bytes = base64_decoded_size(value);
    }
    std::lock_guard lock(ack_route_->mutex);
    if (ack_route_->table == nullptr) return;
    ack_route_->table->dispatch("ack_ssh_output",
                                nlohmann::json{{"sessionId", session_id}, {"bytes", bytes}},
                                [](commands::Answer) {});
  }

  std::shared_ptr<LineWriter> out_;
  StdioHost& host_;
  std::shared_ptr<OutputAckRoute> ack_route_;
};

StdioHost::StdioHost(std::shared_ptr<LineWriter> out, Acknowledgement acknowledgement)
    : out_(std::move(out)),
      ack_route_(acknowledgement == Acknowledgement::by_host ? std::make_shared<OutputAckRoute>()
                                                             : nullptr),
      events_(std::make_shared<Events>(out_, *this, ack_route_)) {}

void StdioHost::answer(const nlohmann::json& id, commands::Answer result) {
  ordered line = ordered::object();
  line["id"] = id;
  if (result) {
    line["ok"] = std::move(result).value();
  } else {
    line["error"] = result.error();
  }
  out_->write_line(dump(line));
}

void StdioHost::session_opened(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  // Its end may have been announced before its connect was answered.
  if (closed_early_.erase(session_id) == 0) open_sessions_.insert(session_id);
}

void StdioHost::session_closed(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  if (open_sessions_.erase(session_id) == 0) closed_early_.insert(session_id);
  idle_.notify_all();
}

void StdioHost::handle_line(std::string_view line, commands::CommandTable& table) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto request = commands::parse_request(line, commands::RequestIds::required);
  if (!request) return answer(nullptr, std::move(request).take_error());

  {
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }
  const std::string name = request.value().name;
  auto done = [this, request_id = request.value().id,
               opens_session = name == "connect_ssh"](commands::Answer result) {
    if (opens_session && result && result.value().is_string())
      session_opened(result.value().get<std::string>());
    answer(request_id, std::move(result));
    std::lock_guard lock(mutex_);
    if (--outstanding_ == 0) idle_.notify_all();
  };
  if (!table.dispatch(name, std::move(request.value().args), done))
    done(fail(commands::unknown_command_text(name)));
}

void StdioHost::serve(const ReadChunk& read, commands::CommandTable& table) {
  if (ack_route_) {
    std::lock_guard lock(ack_route_->mutex);
    ack_route_->table = &table;
  }
  // Both buffers may hold passwords: the line grows in a wiping string, and each
  // piece of the chunk is wiped as soon as it has been taken into the line (or
  // dropped). A later, shorter read reuses only the start of the chunk: without
  // that, the tail of an earlier request stayed there for the host's lifetime.
  std::vector<char> chunk(kChunkBytes);
  WipingString line;
  bool too_long = false;
  auto finish_line = [&] {
    if (too_long) {
      answer(nullptr, fail(line_too_long_text()));
    } else {
      handle_line(std::string_view(line.data(), line.size()), table);
    }
    secure_wipe(line.data(), line.size());
    line.clear();
    too_long = false;
  };

  for (std::size_t got; (got = read(chunk.data(), chunk.size())) > 0;) {
    char* rest = chunk.data();
    char* const end = chunk.data() + got;
    while (rest != end) {
      char* const newline = std::find(rest, end, '\n');
      const std::size_t part = static_cast<std::size_t>(newline - rest);
      if (!too_long) {
        if (line.size() + part > kMaxLineBytes) {
          // Dropped as it comes: the rest of this line is read and discarded.
          secure_wipe(line.data(), line.size());
          line.clear();
          line.shrink_to_fit();
          too_long = true;
        } else {
          line.append(rest, part);
        }
      }
      // Taken (or dropped), with its line end: its bytes leave the chunk now.
      const bool line_ends = newline != end;
      secure_wipe(rest, part + (line_ends ? 1 : 0));
      if (!line_ends) break;
      finish_line();
      rest = newline + 1;
    }
  }
  if (!line.empty() || too_long) finish_line();

  // The page is gone: its session ends the way a disconnect would end it.
  table.page_gone();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return outstanding_ == 0; });
  lock.unlock();
  // A connect that was still under way has installed its session since.
  table.page_gone();
  lock.lock();
  idle_.wait_for(lock, kSessionEndBound, [&] { return open_sessions_.empty(); });
  lock.unlock();
  if (ack_route_) {
    std::lock_guard route_lock(ack_route_->mutex);
    ack_route_->table = nullptr;
  }
}

void StdioHost::serve(std::istream& in, commands::CommandTable& table) {
  serve(
      [&in](char* buffer, std::size_t size) -> std::size_t {
        // One byte blocking, then whatever is already buffered: never waits for
        // more than the sender has written.
        if (!in.read(buffer, 1)) return 0;
        const std::streamsize more =
            in.readsome(buffer + 1, static_cast<std::streamsize>(size - 1));
        return 1 + static_cast<std::size_t>(more > 0 ? more : 0);
      },
      table);
}

void StdioHost::serve_fd(int fd, commands::CommandTable& table) {
  serve(
      [fd](char* buffer, std::size_t size) -> std::size_t {
        for (;;) {
          const ssize_t n = ::read(fd, buffer, size);
          if (n >= 0) return static_cast<std::size_t>(n);
          if (errno != EINTR) return 0;
        }
      },
      table);
}

}  // namespace qel
