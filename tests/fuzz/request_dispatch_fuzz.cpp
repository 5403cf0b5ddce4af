// Fuzz target: one request line through the path both hosts share, parse ->
// argument decoding -> dispatch, on the real command table with an in-memory
// password store and a Remote Desktop client that never starts. SSH connects
// and Remote Desktop launches (which read the server's certificate first) are
// kept off the network by giving them port 0, which their checks refuse before
// any network work.
//
// Checked on every input, beside "no crash, no sanitizer report":
//  - the reader agrees with the JSON library: what it accepts the library
//    accepts and reads alike; what the library refuses it refuses (except a
//    NUL byte, where the library stops reading and the reader refuses);
//  - every handled request is answered exactly once;
//  - no answer carries the password that was sent.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app/commands/command_table.hpp"
#include "app/request.hpp"
#include "command_fixture.hpp"
#include "common/utf8.hpp"
#include "fuzz_check.hpp"

namespace {

using qel::fuzz::finding;

using nlohmann::json;

qel::test::CommandFixture& fixture() {
  static auto* commands = new qel::test::CommandFixture();
  return *commands;
}

void check_against_library(std::string_view text) {
  auto ours = qel::commands::parse_json_value(text);
  // The library takes a NUL byte for the end of its input and ignores what
  // follows ("1\0garbage" reads as 1); the request reader refuses any NUL.
  if (text.find('\0') != std::string_view::npos) {
    if (ours.ok()) finding("accepted a text with a NUL byte");
    return;
  }
  const bool library_accepts = json::accept(text.begin(), text.end());
  if (ours.ok()) {
    if (!library_accepts) finding("accepted what the JSON library refuses");
    if (ours.value() != json::parse(text.begin(), text.end())) finding("read another value");
  } else if (ours.error() == "request is not valid JSON" && library_accepts) {
    finding("refused as invalid what the JSON library accepts");
  }
}

std::string sent_password(const json& args) {
  if (!args.is_object()) return {};
  auto it = args.find("password");
  if (it == args.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_against_library(text);

  auto request = qel::commands::parse_request(text, qel::commands::RequestIds::required);
  if (!request) return 0;
  std::string name = request.value().name;
  json args = std::move(request.value().args);
  if ((name == "connect_ssh" || name == "open_rdp") && args.is_object()) {
    auto port = args.find("port");
    if (port != args.end() && port->is_number_unsigned() && port->get<std::uint64_t>() <= 65535)
      *port = 0;
  }
  // Short passwords could appear in fixed texts by chance.
  const std::string password = sent_password(args);

  auto replies = std::make_shared<std::atomic<int>>(0);
  auto answered = std::make_shared<std::promise<qel::commands::Answer>>();
  auto future = answered->get_future();
  const bool handled =
      fixture().table.dispatch(name, std::move(args), [replies, answered](qel::commands::Answer a) {
        if (replies->fetch_add(1) == 0) answered->set_value(std::move(a));
      });
  if (!handled) {
    // The echo of an unknown name: a short prefix of it, cut between characters.
    const std::string echoed = qel::commands::unknown_command_text(name);
    const std::string_view shown_name =
        std::string_view(echoed).substr(17, echoed.size() - 18);  // inside "unknown command `…`"
    if (shown_name.size() > qel::commands::kShownCommandNameBytes || !name.starts_with(shown_name))
      finding("an unknown name is echoed as more than a short prefix");
    if (!qel::is_valid_utf8(shown_name)) finding("an unknown name is cut inside a character");
    return 0;
  }
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    finding("a request was never answered");
  const qel::commands::Answer answer = future.get();
  const std::string shown =
      answer ? answer.value().dump(-1, ' ', false, json::error_handler_t::replace) : answer.error();
  if (password.size() >= 6 && shown.find(password) != std::string::npos)
    finding("an answer carries the password that was sent");
  if (replies->load() != 1) finding("answered more than once");
  return 0;
}
