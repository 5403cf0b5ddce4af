#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qel::commands {

// Decoders for the five argument types. A failure names the key, the command and
// the reason; the first failing key in a command's order decides the text.
struct ArgumentReader {
  nlohmann::json& args;
  std::string_view command;

  Result<std::string> text(std::string_view key) const;
  // A text that holds a password: moved out of the argument object, whose copy
  // is wiped.
  Result<Secret> secret(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::uint16_t> u16(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
};

// Wipes every string of an argument object in place (the password texts among them).
void wipe_strings(nlohmann::json& value) noexcept;

// Wipes an argument object when the scope ends, on every path out of a body.
class WipeOnExit {
 public:
  explicit WipeOnExit(nlohmann::json& args) : args_(args) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe_strings(args_); }

 private:
  nlohmann::json& args_;
};

}  // namespace qel::commands
