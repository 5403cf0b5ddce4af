#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/password_choice.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "rdp/rdp_client.hpp"
#include "rdp/server_certificate.hpp"

namespace qel::rdp {

// The page's Remote Desktop request, decoded.
struct RdpRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  Secret password;
  std::optional<std::string> credential_id;
  // The certificate fingerprint the page trusts for this server, or none.
  std::optional<std::string> trusted_fingerprint;
  bool fullscreen = false;
};

using CertificateReader =
    std::function<Result<CertificateDigest>(std::string_view host, std::uint16_t port)>;

// What a launch reaches. `events` may be null (nobody listens).
struct RdpLaunchServices {
  SavedPasswordReader read_saved;
  CertificateReader read_certificate;
  RdpClient& client;
  EventSinkPtr events;
};

// The request's own checks (address, port, user name), which come before the
// password is chosen: the first error text, or nothing. The host is taken
// trimmed, and a bracketed IPv6 address ("[::1]") without its brackets.
Result<void> check_rdp_target(const RdpRequest& request);

// Checks the request, chooses the password, reads the server's certificate and
// holds it against the trusted fingerprint, then starts the client pinned to
// that certificate and answers without waiting for it. A thread of its own
// follows the client and tells its progress with "rdp-status" events, payload
// {"address", "status": "connected" | "failed" | "ended", "message"}.
Result<void> open_rdp(RdpRequest request, const RdpLaunchServices& services);

}  // namespace qel::rdp
