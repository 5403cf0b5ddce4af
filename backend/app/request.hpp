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

// Parses one request text. Requests carry passwords: every buffer the parse used
// is wiped, and every string that is not handed on in the request is wiped
// before this returns. Nesting deeper than 64 levels and an object with the same
// key twice are refused. The error says what is wrong with the text ("request is
// not valid JSON", …) and never quotes it.
Result<Request> parse_request(std::string_view text, RequestIds ids);

// The same reading for any one JSON value (the request's first step).
Result<nlohmann::json> parse_json_value(std::string_view text);

}  // namespace qel::commands
