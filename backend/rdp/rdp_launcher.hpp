#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/password_choice.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "rdp/rdp_client.hpp"

namespace qel::rdp {

// The page's Remote Desktop request, decoded.
struct RdpRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  Secret password;
  std::optional<std::string> credential_id;
  bool fullscreen = false;
};

// The request's own checks (address, port, user name), which come before the
// password is chosen: the first error text, or nothing.
Result<void> check_rdp_target(const RdpRequest& request);

// Checks the request, chooses the password, starts the client and answers
// without waiting for it; a thread of its own waits for the client's end.
Result<void> open_rdp(RdpRequest request, const SavedPasswordReader& read_saved, RdpClient& client);

}  // namespace qel::rdp
