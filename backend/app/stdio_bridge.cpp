/*
 * Runs the command table over line-delimited JSON. serve reads one request per line, and
 * handle_line checks it and dispatches it with a callback that writes the answer line, carrying
 * the request's id with "ok" or "error". StdioEvents writes "event"/"payload" lines through the
 * same LineWriter, so answers and events never share a line. A counter under mutex_ tracks
 * requests dispatched but not yet answered, and serve returns only once it is back to zero after
 * input ends.
 */
#include "app/stdio_bridge.hpp"

#include <utility>

#include "app/commands/arguments.hpp"

namespace qel {

namespace {

using ordered = nlohmann::ordered_json;

// An indent of -1 keeps the whole value on one line, as the line protocol needs.
std::string dump(const ordered& value) {
  // Terminal output and error texts may carry bytes that are not UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class StdioEvents final : public EventSink {
 public:
  explicit StdioEvents(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}

  void emit(std::string_view event, std::vector<EventField> payload) noexcept override {
    try {
      ordered fields = ordered::object();
      // ordered_json keeps payload keys in insertion order; a repeated key keeps its first
      // position and its last value.
      for (auto& [key, value] : payload) fields[key] = std::move(value);
      ordered line = ordered::object();
      line["event"] = std::string(event);
      line["payload"] = std::move(fields);
      out_->write_line(dump(line));
    } catch (...) {
      // A failed delivery is not reported to anyone.
    }
  }

 private:
  std::shared_ptr<LineWriter> out_;
};

}  // namespace

StdioBridge::StdioBridge(std::shared_ptr<LineWriter> out)
    : out_(std::move(out)), events_(std::make_shared<StdioEvents>(out_)) {}

void StdioBridge::answer(const nlohmann::json& id, commands::Answer result) {
  ordered line = ordered::object();
  line["id"] = id;
  if (result) {
    line["ok"] = std::move(result).value();
  } else {
    line["error"] = result.error();
  }
  out_->write_line(dump(line));
}

void StdioBridge::handle_line(const std::string& line, commands::CommandTable& table) {
  // Blank lines, a lone "\r" from CRLF input among them, get no answer at all.
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  // Rejections carry a null id, since the request's own id may be absent or unusable.
  auto reject = [&](std::string reason) {
    commands::wipe_strings(request);
    answer(nullptr, fail(std::move(reason)));
  };
  if (request.is_discarded()) return reject("request is not valid JSON");
  if (!request.is_object()) return reject("request is not a JSON object");
  auto id = request.find("id");
  if (id == request.end() || !id->is_number_integer()) return reject("request has no integer `id`");
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return reject("request has no string `cmd`");

  nlohmann::json request_id = *id;
  std::string name = cmd->get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  if (auto a = request.find("args"); a != request.end()) args = std::move(*a);
  // args were moved out first, so this wipes only what stays behind.
  commands::wipe_strings(request);

  {
    // Counted before dispatch, because done may run before dispatch returns, on this thread or
    // another.
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }
  auto done = [this, request_id](commands::Answer result) {
    // The answer is written before the count drops, so serve cannot return while a line is still
    // being written.
    answer(request_id, std::move(result));
    std::lock_guard lock(mutex_);
    if (--outstanding_ == 0) idle_.notify_all();
  };
  // Unknown names are answered through done as well, which keeps the count balanced.
  if (!table.dispatch(name, std::move(args), done))
    done(fail(commands::unknown_command_text(name)));
}

void StdioBridge::serve(std::istream& in, commands::CommandTable& table) {
  std::string line;
  while (std::getline(in, line)) {
    handle_line(line, table);
    // Each line is wiped after use, since requests may carry passwords.
    wipe(line);
  }
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return outstanding_ == 0; });
}

}  // namespace qel
