#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "credentials/password_store.hpp"

namespace qel::credentials {

// Saved passwords in the Windows Credential Manager: one generic credential per
// server, target name "<server id>.<application id>", user name the server id,
// an empty alias, a short comment naming this program, kept for the user's
// profile (CRED_PERSIST_ENTERPRISE, which survives log-off and restarts). The
// blob holds the password's bytes as the rules encode them (UTF-16LE). Reads and
// deletes name the credential by target name and type alone.
class CredentialManagerStore final : public PasswordStore {
 public:
  std::optional<StoreError> store(std::string_view server_id, const Secret& blob,
                                  Deadline deadline) override;
  StoredPassword ask(std::string_view server_id, Deadline deadline) override;
  std::optional<StoreError> erase(std::string_view server_id, Deadline deadline) override;
};

// The credential's target name for a server id.
std::string credential_target_name(std::string_view server_id);

// A Credential Manager error code in words: "Windows ERROR_…" for the codes this
// store meets by name, else "Windows error code N".
std::string windows_code_text(std::uint32_t code);

// The comment written with every credential.
std::string credential_comment();

// The store's own limits, checked before any credential function is called:
// Windows refuses longer values (and Wine does not, so tests would not notice).
inline constexpr std::size_t kMaxUserNameBytes = 513;
inline constexpr std::size_t kMaxTargetNameBytes = 32767;
inline constexpr std::size_t kMaxAliasBytes = 256;
inline constexpr std::size_t kMaxCommentBytes = 256;
inline constexpr std::size_t kMaxBlobBytes = 2560;  // CRED_MAX_CREDENTIAL_BLOB_SIZE

}  // namespace qel::credentials
