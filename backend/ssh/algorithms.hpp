#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

struct _LIBSSH2_SESSION;

namespace qel::ssh {

// Offers what OpenSSH's own client offers by default, and nothing weaker: no
// SHA-1 key exchange, no CBC or 3DES ciphers, no MD5 or truncated MACs, no DSA
// host keys, and RSA host keys only with SHA-2 signatures. Strict key exchange
// (against prefix truncation) comes with the key exchange list. Host-key kinds
// keep the order the earlier engine used, so that a server with several keys
// keeps showing the key its users already trusted. Call before the handshake.
// Fails with the library's text when the library takes none of a list.
Result<void> offer_modern_algorithms(_LIBSSH2_SESSION* session);

// The comma-separated names offered for one kind of method (LIBSSH2_METHOD_KEX,
// LIBSSH2_METHOD_HOSTKEY, ...); empty for a kind not offered.
std::string_view offered_algorithms(int method_kind);

// The user's text for a failed handshake: when the server and this program
// agreed on no algorithm of some kind, it says so and names the kind; otherwise
// the plain handshake failure. Both end with the library's detail.
std::string handshake_failure_text(_LIBSSH2_SESSION* session, int code);

}  // namespace qel::ssh
