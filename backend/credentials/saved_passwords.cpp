#include "credentials/saved_passwords.hpp"

#include "credentials/password_blob.hpp"
#include "credentials/password_entry.hpp"
#include "credentials/store_error_text.hpp"

namespace qel::credentials {

SavedPasswordRead read_saved_password(CredentialStore& store, std::string_view server_id) {
  auto entry = password_entry(server_id);
  if (!entry) return {std::move(entry).take_error(), std::nullopt};

  StoreRead read = store.read(CredentialKind::generic, entry.value().target);
  if (read.error) {
    if (read.error->kind == StoreErrorKind::not_found) return {std::nullopt, std::nullopt};
    return {fail("读取已保存密码失败：" + store_error_text(*read.error)), std::nullopt};
  }
  // The blob is wiped when `read` goes out of scope, on every path.
  auto password = decode_password_blob(read.credential->blob.view());
  if (!password)
    return {fail("读取已保存密码失败：" + std::string(kBadEncodingText)), std::nullopt};
  return {std::nullopt, std::move(password)};
}

Result<void> save_server_password(CredentialStore& store, std::string_view server_id,
                                  Secret password) {
  // An empty password is refused before the id is looked at.
  if (password.empty()) return fail("没有可保存的密码。");
  auto entry = password_entry(server_id);
  if (!entry) return std::move(entry).take_error();
  if (auto error = password_limit_error(password.view())) return fail("保存密码失败：" + *error);

  const SecretBytes blob = encode_password_blob(password.view());
  password.wipe_now();
  if (blob.size() > kMaxBlobBytes)
    return fail("保存密码失败：" + attribute_limit_text("secret", kMaxBlobBytes));

  CredentialRecord record;
  record.kind = CredentialKind::generic;
  record.target = entry.value().target;
  record.user = entry.value().user;
  record.alias = entry.value().alias;
  record.comment = entry.value().comment;
  record.blob = blob.view();
  record.persistence = Persistence::enterprise;
  if (auto error = store.write(record)) return fail("保存密码失败：" + store_error_text(*error));
  return {};
}

Result<bool> has_server_password(CredentialStore& store, std::string_view server_id) {
  SavedPasswordRead read = read_saved_password(store, server_id);
  if (read.error) return std::move(*read.error);
  // A found password is wiped when `read` goes out of scope.
  return read.password.has_value();
}

Result<void> delete_server_password(CredentialStore& store, std::string_view server_id) {
  auto entry = password_entry(server_id);
  if (!entry) return std::move(entry).take_error();
  auto error = store.remove(CredentialKind::generic, entry.value().target);
  // Deleting a password that is not there is not an error.
  if (error && error->kind != StoreErrorKind::not_found)
    return fail("清除已保存密码失败：" + store_error_text(*error));
  return {};
}

}  // namespace qel::credentials
