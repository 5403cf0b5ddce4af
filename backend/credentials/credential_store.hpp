#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "credentials/secret_bytes.hpp"

namespace qel::credentials {

// The two kinds of credential the program writes. They map one to one onto the
// Windows credential types CRED_TYPE_GENERIC and CRED_TYPE_DOMAIN_PASSWORD, and a
// credential is designated by its kind and target name alone.
enum class CredentialKind { generic, domain_password };

// How long a credential lives: for the user's logon session only (never on disk
// where the platform allows it), or in the user's profile across restarts.
// CRED_PERSIST_SESSION and CRED_PERSIST_ENTERPRISE on Windows.
enum class Persistence { session, enterprise };

// What went wrong, independent of the platform.
enum class StoreErrorKind {
  not_found,    // no credential of that kind and target (ERROR_NOT_FOUND)
  unavailable,  // the store cannot be reached or is locked (ERROR_NO_SUCH_LOGON_SESSION)
  other,
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::other;
  // The platform's own wording of the failure, e.g. "Windows ERROR_BAD_USERNAME"
  // or the Secret Service library's message.
  std::string detail;
  // The failure as the platform's system error text, where that differs from
  // the detail: on Windows the system message for the code and " (os error N)".
  std::string system_text;
};

// One credential to write; shaped like CREDENTIALW. An absent alias or comment is
// a null pointer there, which differs from an empty text.
struct CredentialRecord {
  CredentialKind kind = CredentialKind::generic;
  std::string target;
  std::string user;
  std::optional<std::string> alias;
  std::optional<std::string> comment;
  std::span<const unsigned char> blob;  // borrowed: the caller owns and wipes it
  Persistence persistence = Persistence::enterprise;
};

// What a read gives back: the user name and the blob.
struct StoredCredential {
  std::string user;
  SecretBytes blob;
};

struct StoreRead {
  std::optional<StoreError> error;  // set when there is no credential
  std::optional<StoredCredential> credential;
};

// A platform credential store (Secret Service, Windows Credential Manager).
// Implementations are safe to call from several threads at once.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Writes the record, replacing a credential of the same kind and target.
  virtual std::optional<StoreError> write(const CredentialRecord& record) = 0;
  // Reads the credential of this kind and target; a missing one is a not_found error.
  virtual StoreRead read(CredentialKind kind, std::string_view target) = 0;
  // Deletes the credential of this kind and target; a missing one is a not_found error.
  virtual std::optional<StoreError> remove(CredentialKind kind, std::string_view target) = 0;
};

}  // namespace qel::credentials
