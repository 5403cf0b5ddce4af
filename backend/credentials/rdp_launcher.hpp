#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "credentials/credential_store.hpp"
#include "credentials/rdp_client.hpp"

namespace qel::credentials {

// The page's Remote Desktop request, decoded.
struct RdpRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  Secret password;
  std::optional<std::string> credential_id;
  bool fullscreen = false;
};

// Writes the temporary credential, starts the client and answers without waiting
// for it; a clean-up thread deletes the credential when the client exits.
Result<void> open_rdp(RdpRequest request, CredentialStore& store, RdpClient& client);

}  // namespace qel::credentials
