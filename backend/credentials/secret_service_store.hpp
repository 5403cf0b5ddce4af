#pragma once

#include "credentials/credential_store.hpp"

namespace qel::credentials {

// The credential store on the freedesktop Secret Service (gnome-keyring, KWallet)
// through libsecret. Each credential is one item with a binary secret (the blob)
// and the attributes kind, target, user and, when present, alias and comment;
// never the password. Enterprise persistence goes to the default collection,
// session persistence to the in-memory "session" collection, which never
// reaches disk and ends with the user's session.
class SecretServiceStore final : public CredentialStore {
 public:
  std::optional<StoreError> write(const CredentialRecord& record) override;
  StoreRead read(CredentialKind kind, std::string_view target) override;
  std::optional<StoreError> remove(CredentialKind kind, std::string_view target) override;
};

}  // namespace qel::credentials
