// Placeholder until the saved-password store lands.
#include "credentials/saved_passwords.hpp"

namespace qel::credentials {

SavedPasswordRead read_saved_password(CredentialStore&, std::string_view) {
  return {fail("读取已保存密码失败：not built yet"), std::nullopt};
}
Result<void> save_server_password(CredentialStore&, std::string_view, Secret) {
  return fail("保存密码失败：not built yet");
}
Result<bool> has_server_password(CredentialStore&, std::string_view) {
  return false;
}
Result<void> delete_server_password(CredentialStore&, std::string_view) {
  return {};
}

}  // namespace qel::credentials
