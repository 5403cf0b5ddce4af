#pragma once

#include "credentials/password_store.hpp"

namespace qel::credentials {

// Saved passwords on the freedesktop Secret Service (gnome-keyring, KWallet)
// through libsecret, in the default collection (the login keyring). An item per
// server: its binary secret holds the password's bytes; its attributes name the
// server ("target" = "<server id>.<application id>", "user" = the server id,
// "kind" = "generic"), never the password. Items written by earlier versions,
// which carried two more attributes, are found and replaced alike.
// Every D-Bus call of an operation is cancelled at the operation's deadline.
class SecretServiceStore final : public PasswordStore {
 public:
  std::optional<StoreError> store(std::string_view server_id, const Secret& blob,
                                  Deadline deadline) override;
  StoredPassword ask(std::string_view server_id, Deadline deadline) override;
  std::optional<StoreError> erase(std::string_view server_id, Deadline deadline) override;
};

}  // namespace qel::credentials
