#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qel::credentials {

// The application's identifier, the second half of every saved password's target name.
inline constexpr std::string_view kServiceName = "com.vandremoor.ssh-assistant";

// The credential store's own limits (those of the Windows Credential Manager),
// checked before anything is written so every platform refuses the same input.
inline constexpr std::size_t kMaxUserName = 513;
inline constexpr std::size_t kMaxTargetName = 32767;
inline constexpr std::size_t kMaxTargetAlias = 256;
inline constexpr std::size_t kMaxComment = 256;
inline constexpr std::size_t kMaxBlobBytes = 2560;

// 1 to 64 ASCII letters, digits and "-". Anything else could designate another
// program's credential, so it is refused outright.
bool is_valid_server_id(std::string_view server_id);

// What an accepted server id designates in the credential store.
struct PasswordEntry {
  std::string target;  // "<id>.com.vandremoor.ssh-assistant"
  std::string user;    // the id
  std::string alias;   // empty (stored as an empty text, not as none)
  std::string comment;
};

// The entry, or "服务器凭据标识无效。", or "无法访问系统凭据管理器：" and the limit text.
Result<PasswordEntry> password_entry(std::string_view server_id);

// The limit check of a password about to be written: the limit text for
// "password encoded as UTF-16" when it takes more than 1,280 UTF-16 code units.
std::optional<std::string> password_limit_error(std::string_view password);

}  // namespace qel::credentials
