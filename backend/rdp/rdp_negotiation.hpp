#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qel::rdp {

// The first exchange of an RDP connection: an X.224 Connection Request carrying
// an RDP negotiation request, answered by a Connection Confirm. Only what is
// needed to reach the server's TLS certificate.

// TPKT header: version 3, reserved, total length big-endian.
inline constexpr std::size_t kTpktHeaderSize = 4;

// The Connection Request (19 bytes) asking for TLS or CredSSP, both of which
// go on with a TLS handshake on the same connection.
std::span<const std::uint8_t> connection_request();

// The total length a TPKT header announces, or 0 when the header is not one.
std::size_t tpkt_length(std::span<const std::uint8_t, kTpktHeaderSize> header);

struct NegotiationOutcome {
  enum class Kind {
    tls,      // the server chose a protocol that starts with TLS
    no_tls,   // only the old RDP security, without TLS
    refused,  // a negotiation failure with `code`
    not_rdp,  // not a Connection Confirm
  };
  Kind kind;
  std::uint32_t code = 0;  // the chosen protocol (tls) or the failure code (refused)
};

// Reads a whole TPKT (header included) that should hold the Connection Confirm.
NegotiationOutcome parse_connection_confirm(std::span<const std::uint8_t> tpkt);

}  // namespace qel::rdp
