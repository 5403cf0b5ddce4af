#pragma once

// Placeholder: the credential-store interface lands with the saved-password work.
namespace qel::credentials {
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
};
}  // namespace qel::credentials
