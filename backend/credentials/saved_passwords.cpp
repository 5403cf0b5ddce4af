/*
 * Validates server ids and turns PasswordStore calls into user-facing results. A read decodes the
 * stored blob into a password, a save encodes and size-checks it before one store call, a presence
 * check reuses the read, and a delete treats a missing item as done. Store errors become texts
 * with a fixed prefix for each operation.
 */
#include "credentials/saved_passwords.hpp"

#include "common/utf16.hpp"
#include "credentials/password_blob.hpp"
#include "credentials/store_error_text.hpp"

namespace qel::credentials {

namespace {

constexpr std::string_view kBadServerId = "服务器凭据标识无效。";

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The limit text always names kMaxPasswordBytes, whichever attribute is reported.
StoreError too_long(std::string_view attribute) {
  return {StoreErrorKind::too_long, attribute_limit_text(attribute, kMaxPasswordBytes)};
}

}  // namespace

bool is_valid_server_id(std::string_view server_id) {
  if (server_id.empty() || server_id.size() > 64) return false;
  for (char c : server_id)
    if (!is_id_char(c)) return false;
  return true;
}

StoreError deadline_passed_error() {
  return {StoreErrorKind::unavailable, "the Secret Service did not answer in time"};
}

SavedPasswordRead read_saved_password(PasswordStore& store, std::string_view server_id,
                                      Deadline deadline) {
  if (!is_valid_server_id(server_id)) return {fail(std::string(kBadServerId)), std::nullopt};

  StoredPassword stored = store.ask(server_id, deadline);
  if (stored.error) {
    // A missing password is not an error: both fields stay empty, so callers can tell "none saved"
    // apart from a failure.
    if (stored.error->kind == StoreErrorKind::not_found) return {std::nullopt, std::nullopt};
    return {fail("读取已保存密码失败：" + store_error_text(*stored.error)), std::nullopt};
  }
  // The stored bytes are wiped when `stored` goes out of scope, on every path.
  auto password = decode_password_blob(stored.blob.bytes());
  // Bytes that do not decode are reported as a read failure, never as "no password".
  if (!password)
    return {fail("读取已保存密码失败：" + std::string(kBadEncodingText)), std::nullopt};
  return {std::nullopt, std::move(password)};
}

Result<void> save_server_password(PasswordStore& store, std::string_view server_id, Secret password,
                                  Deadline deadline) {
  // An empty password is refused before the id is looked at.
  if (password.empty()) return fail("没有可保存的密码。");
  if (!is_valid_server_id(server_id)) return fail(std::string(kBadServerId));
  // This check runs on the plain text before encoding, so an over-long password never reaches the
  // store: 1,281 code units are 2,562 bytes and fail here.
  if (utf16_length(password.view()) * 2 > kMaxPasswordBytes)
    return fail("保存密码失败：" + store_error_text(too_long("password encoded as UTF-16")));

  const Secret blob = encode_password_blob(password.view());
  password.wipe_now();
  // A second check runs on the encoded blob itself and is reported under the attribute name
  // "secret".
  if (blob.size() > kMaxPasswordBytes)
    return fail("保存密码失败：" + store_error_text(too_long("secret")));
  if (auto error = store.store(server_id, blob, deadline))
    return fail("保存密码失败：" + store_error_text(*error));
  return {};
}

Result<bool> has_server_password(PasswordStore& store, std::string_view server_id,
                                 Deadline deadline) {
  // Presence costs a full read and decode, so an invalid id or an undecodable blob gives an error,
  // not false.
  SavedPasswordRead read = read_saved_password(store, server_id, deadline);
  if (read.error) return std::move(*read.error);
  // A found password is wiped when `read` goes out of scope.
  return read.password.has_value();
}

Result<void> delete_server_password(PasswordStore& store, std::string_view server_id,
                                    Deadline deadline) {
  if (!is_valid_server_id(server_id)) return fail(std::string(kBadServerId));
  auto error = store.erase(server_id, deadline);
  // Deleting a password that is not there is not an error.
  if (error && error->kind != StoreErrorKind::not_found)
    return fail("清除已保存密码失败：" + store_error_text(*error));
  return {};
}

}  // namespace qel::credentials
