#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace qel::rdp {

// The SHA-256 digest of a server's TLS certificate in its DER encoding, the
// value FreeRDP pins with /cert:fingerprint:sha256:….
struct CertificateDigest {
  std::array<std::uint8_t, 32> bytes{};
  bool operator==(const CertificateDigest&) const = default;
};

// The digest's bytes as hex pairs separated by ":", in upper or lower case.
enum class HexCase { upper, lower };
std::string colon_hex(const CertificateDigest& digest, HexCase letters);

// The fingerprint the user sees and the page records: "SHA256:" followed by the
// 32 bytes in upper-case hex, separated by ":" (102 characters), the form
// `openssl x509 -fingerprint -sha256` prints for the certificate file, so an
// administrator can compare it on the server.
std::string certificate_fingerprint(const CertificateDigest& digest);

// Trust decision, as for SSH host keys: no trusted fingerprint answers
// "RDP_CERT_CONFIRM_REQUIRED:<fingerprint>", one that differs in any byte (no
// case folding, no trimming) "RDP_CERT_CHANGED:<fingerprint>" with the server's.
Result<void> check_certificate(const CertificateDigest& server,
                               const std::optional<std::string>& trusted);

}  // namespace qel::rdp
