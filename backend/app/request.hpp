#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qel::commands {

// One request as both hosts receive it: {"cmd": "<name>", "args": {...}} and,
// from qel-bridge, an integer "id" that its answer carries back.
struct Request {
  nlohmann::json id;  // null when the host needs none
  std::string name;
  nlohmann::json args = nlohmann::json::object();
};

enum class RequestIds { none, required };

// Parses one request text. Requests carry passwords: every string of the parse
// that is not handed on in the request is wiped before this returns. The error
// says what is wrong with the text ("request is not valid JSON", …).
Result<Request> parse_request(std::string_view text, RequestIds ids);

}  // namespace qel::commands
