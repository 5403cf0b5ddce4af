#include "hosts/bridge/stdio_host.hpp"

#include <utility>

#include "app/commands/arguments.hpp"
#include "app/request.hpp"

namespace qel {

namespace {

using ordered = nlohmann::ordered_json;

std::string dump(const ordered& value) {
  // Terminal output and error texts may carry bytes that are not UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

constexpr std::string_view kOutputEvent = "ssh-output";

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

// Bytes that a padded Base64 text stands for.
std::size_t decoded_size(const std::string& base64) {
  std::size_t size = base64.size() / 4 * 3;
  if (!base64.empty() && base64.back() == '=') --size;
  if (base64.size() > 1 && base64[base64.size() - 2] == '=') --size;
  return size;
}

class StdioEvents final : public EventSink {
 public:
  StdioEvents(std::shared_ptr<LineWriter> out, std::shared_ptr<OutputAckRoute> ack_route)
      : out_(std::move(out)), ack_route_(std::move(ack_route)) {}

  void emit(std::string_view event, std::vector<EventField> payload) noexcept override {
    try {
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
      if (ack_route_ && event == kOutputEvent) acknowledge(payload);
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
      if (key == "data") bytes = decoded_size(value);
    }
    std::lock_guard lock(ack_route_->mutex);
    if (ack_route_->table == nullptr) return;
    ack_route_->table->dispatch("ack_ssh_output",
                                nlohmann::json{{"sessionId", session_id}, {"bytes", bytes}},
                                [](commands::Answer) {});
  }

  std::shared_ptr<LineWriter> out_;
  std::shared_ptr<OutputAckRoute> ack_route_;
};

}  // namespace

StdioHost::StdioHost(std::shared_ptr<LineWriter> out, Acknowledgement acknowledgement)
    : out_(std::move(out)),
      ack_route_(acknowledgement == Acknowledgement::by_host ? std::make_shared<OutputAckRoute>()
                                                             : nullptr),
      events_(std::make_shared<StdioEvents>(out_, ack_route_)) {}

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

void StdioHost::handle_line(const std::string& line, commands::CommandTable& table) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto request = commands::parse_request(line, commands::RequestIds::required);
  if (!request) return answer(nullptr, std::move(request).take_error());

  {
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }
  auto done = [this, request_id = request.value().id](commands::Answer result) {
    answer(request_id, std::move(result));
    std::lock_guard lock(mutex_);
    if (--outstanding_ == 0) idle_.notify_all();
  };
  const std::string name = request.value().name;
  if (!table.dispatch(name, std::move(request.value().args), done))
    done(fail(commands::unknown_command_text(name)));
}

void StdioHost::serve(std::istream& in, commands::CommandTable& table) {
  if (ack_route_) {
    std::lock_guard lock(ack_route_->mutex);
    ack_route_->table = &table;
  }
  std::string line;
  while (std::getline(in, line)) {
    handle_line(line, table);
    wipe(line);
  }
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return outstanding_ == 0; });
  lock.unlock();
  if (ack_route_) {
    std::lock_guard route_lock(ack_route_->mutex);
    ack_route_->table = nullptr;
  }
}

}  // namespace qel
