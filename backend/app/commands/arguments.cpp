#include "app/commands/arguments.hpp"

#include <limits>
#include <utility>
#include <vector>

namespace qel::commands {

namespace {

using nlohmann::json;

// What kind of value was sent, never the value itself: an argument may be a
// password, and error texts are shown and passed around.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::number_float:
      return "a floating point number";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "an integer";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

Error invalid(std::string_view command, std::string_view key, std::string reason) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
              "`: " + std::move(reason));
}

Error missing(std::string_view command, std::string_view key) {
  return invalid(command, key,
                 "command " + std::string(command) + " missing required key " + std::string(key));
}

const json* find(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

template <class T>
Result<T> whole_number(const json& args, std::string_view command, std::string_view key,
                       std::string_view type_name) {
  const json* value = find(args, key);
  if (value == nullptr) return missing(command, key);
  // Only an integer literal qualifies: 22.0, 2.2e1 and "22" do not. The JSON
  // library keeps an integer as signed or unsigned depending on where it came
  // from (parsed text or a value built in code); both count when not negative.
  if (value->is_number_integer()) {
    const bool negative = !value->is_number_unsigned() && value->get<std::int64_t>() < 0;
    if (!negative) {
      const auto n = value->get<std::uint64_t>();
      if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    }
  }
  const std::string sent =
      value->is_number_integer() ? "an integer out of range" : describe(*value);
  return invalid(command, key, "invalid value: " + sent + ", expected " + std::string(type_name));
}

}  // namespace

Result<std::string> ArgumentReader::text(std::string_view key) const {
  const json* value = find(args, key);
  if (value == nullptr) return missing(command, key);
  if (!value->is_string())
    return invalid(command, key, "invalid type: " + describe(*value) + ", expected a string");
  return value->get<std::string>();
}

Result<Secret> ArgumentReader::secret(std::string_view key) const {
  if (!args.is_object()) return missing(command, key);
  auto it = args.find(key);
  if (it == args.end()) return missing(command, key);
  if (!it->is_string())
    return invalid(command, key, "invalid type: " + describe(*it) + ", expected a string");
  auto& held = it->get_ref<std::string&>();
  Secret secret{std::string(held)};
  wipe(held);
  return secret;
}

Result<std::optional<std::string>> ArgumentReader::optional_text(std::string_view key) const {
  const json* value = find(args, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string())
    return invalid(command, key,
                   "invalid type: " + describe(*value) + ", expected a string or null");
  return std::optional<std::string>{value->get<std::string>()};
}

Result<std::uint16_t> ArgumentReader::u16(std::string_view key) const {
  return whole_number<std::uint16_t>(args, command, key, "a whole number from 0 to 65535");
}

Result<std::uint32_t> ArgumentReader::u32(std::string_view key) const {
  return whole_number<std::uint32_t>(args, command, key, "a whole number from 0 to 4294967295");
}

Result<bool> ArgumentReader::boolean(std::string_view key) const {
  const json* value = find(args, key);
  if (value == nullptr) return missing(command, key);
  if (!value->is_boolean())
    return invalid(command, key, "invalid type: " + describe(*value) + ", expected a boolean");
  return value->get<bool>();
}

void wipe_strings(nlohmann::json& value) noexcept {
  // A work list instead of recursion: however deep the value, the stack is not.
  std::vector<nlohmann::json*> pending;
  try {
    pending.push_back(&value);
  } catch (...) {
    return;
  }
  while (!pending.empty()) {
    nlohmann::json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      wipe(next->get_ref<std::string&>());
    } else if (next->is_structured()) {
      for (auto& element : *next) {
        try {
          pending.push_back(&element);
        } catch (...) {
          // Out of memory: wipe this one in place and go on with the rest.
          if (element.is_string()) wipe(element.get_ref<std::string&>());
        }
      }
    }
  }
}

}  // namespace qel::commands
