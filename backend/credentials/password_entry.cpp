/*
 * Maps a server id to the target, user and comment of its credential entry. It also checks the
 * entry's fields and a password against the store's size limits before anything is written.
 */
#include "credentials/password_entry.hpp"

#include "common/utf16.hpp"
#include "credentials/store_error_text.hpp"

#ifndef QEL_VERSION
// This fallback lets the comment text build when the build does not define QEL_VERSION.
#define QEL_VERSION "0"
#endif

namespace qel::credentials {

namespace {

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::optional<std::string> limit_error(const PasswordEntry& entry) {
  if (entry.user.size() > kMaxUserName) return attribute_limit_text("user", kMaxUserName);
  if (entry.target.size() > kMaxTargetName) return attribute_limit_text("target", kMaxTargetName);
  if (entry.alias.size() > kMaxTargetAlias)
    return attribute_limit_text("target alias", kMaxTargetAlias);
  if (entry.comment.size() > kMaxComment) return attribute_limit_text("comment", kMaxComment);
  return std::nullopt;
}

}  // namespace

bool is_valid_server_id(std::string_view server_id) {
  if (server_id.empty() || server_id.size() > 64) return false;
  for (char c : server_id)
    if (!is_id_char(c)) return false;
  return true;
}

Result<PasswordEntry> password_entry(std::string_view server_id) {
  if (!is_valid_server_id(server_id)) return fail("服务器凭据标识无效。");
  PasswordEntry entry;
  // For example, id "web-1" gives a target of "web-1." followed by kServiceName and a user of
  // "web-1", while the alias stays empty.
  entry.target = std::string(server_id) + "." + std::string(kServiceName);
  entry.user = std::string(server_id);
  entry.comment = "QEL saved-password store " QEL_VERSION;
  if (auto error = limit_error(entry)) return fail("无法访问系统凭据管理器：" + *error);
  return entry;
}

std::optional<std::string> password_limit_error(std::string_view password) {
  // utf16_length counts code units, at two bytes each: 1,281 units need 2,562 bytes, which is over
  // kMaxBlobBytes (2,560), so such a password is refused.
  if (utf16_length(password) * 2 > kMaxBlobBytes)
    return attribute_limit_text("password encoded as UTF-16", kMaxBlobBytes);
  return std::nullopt;
}

}  // namespace qel::credentials
