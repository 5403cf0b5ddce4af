#include "app/request.hpp"

#include <utility>

#include "app/commands/arguments.hpp"

namespace qel::commands {

Result<Request> parse_request(std::string_view text, RequestIds ids) {
  nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  WipeOnExit wipe_rest(parsed);
  if (parsed.is_discarded()) return fail("request is not valid JSON");
  if (!parsed.is_object()) return fail("request is not a JSON object");

  Request request;
  if (ids == RequestIds::required) {
    auto id = parsed.find("id");
    if (id == parsed.end() || !id->is_number_integer()) return fail("request has no integer `id`");
    request.id = *id;
  }
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) return fail("request has no string `cmd`");
  request.name = cmd->get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end()) request.args = std::move(*args);
  return request;
}

}  // namespace qel::commands
