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

class StdioEvents final : public EventSink {
 public:
  explicit StdioEvents(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}

  void emit(std::string_view event, std::vector<EventField> payload) noexcept override {
    try {
      ordered fields = ordered::object();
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

StdioHost::StdioHost(std::shared_ptr<LineWriter> out)
    : out_(std::move(out)), events_(std::make_shared<StdioEvents>(out_)) {}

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
  std::string line;
  while (std::getline(in, line)) {
    handle_line(line, table);
    wipe(line);
  }
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return outstanding_ == 0; });
}

}  // namespace qel
