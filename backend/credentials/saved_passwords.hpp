#pragma once

#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "credentials/credential_store.hpp"

namespace qel::credentials {

// Outcome of reading a server's saved password: an error text, or the password,
// or neither (no password saved for that server).
struct SavedPasswordRead {
  std::optional<Error> error;
  std::optional<Secret> password;
};

SavedPasswordRead read_saved_password(CredentialStore& store, std::string_view server_id);

Result<void> save_server_password(CredentialStore& store, std::string_view server_id,
                                  Secret password);
Result<bool> has_server_password(CredentialStore& store, std::string_view server_id);
Result<void> delete_server_password(CredentialStore& store, std::string_view server_id);

}  // namespace qel::credentials
