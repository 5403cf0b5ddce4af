#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace qel::ssh {

inline constexpr std::size_t kHostKeyHashSize = 32;

// "SHA256:" and the unpadded standard Base64 of the 32-byte SHA-256 digest of the
// server's host key (50 characters), as `ssh-keygen -l -E sha256` shows it.
std::string host_key_fingerprint(const unsigned char* sha256);

// Whether the connection may go on to the password login. `sha256` is the
// library's digest of the host key (null when it has none). Trust needs the
// page's fingerprint to equal the server's byte for byte: no trimming, no case
// folding, so that a near match is still a changed key.
Result<void> decide_host_key(const unsigned char* sha256,
                             const std::optional<std::string>& trusted_fingerprint);

}  // namespace qel::ssh
