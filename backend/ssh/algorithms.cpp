#include "ssh/algorithms.hpp"

#include <libssh2.h>

#include <array>

#include "ssh/library_error.hpp"
#include "ssh/ssh_texts.hpp"

namespace qel::ssh {

namespace {

struct Offer {
  int kind;
  const char* names;
};

// One list for every platform: the engine runs on OpenSSL everywhere and has
// every name here (a test holds each build to it). libssh2 would silently
// leave out a name it was built without.
constexpr std::array kOffers = {
    Offer{LIBSSH2_METHOD_KEX,
          "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,"
          "ecdh-sha2-nistp384,ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,"
          "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
          "diffie-hellman-group14-sha256"},
    Offer{LIBSSH2_METHOD_HOSTKEY,
          "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,ssh-ed25519,"
          "rsa-sha2-512,rsa-sha2-256"},
    Offer{LIBSSH2_METHOD_CRYPT_CS,
          "chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,"
          "aes128-gcm@openssh.com,aes256-gcm@openssh.com"},
    Offer{LIBSSH2_METHOD_CRYPT_SC,
          "chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,"
          "aes128-gcm@openssh.com,aes256-gcm@openssh.com"},
    Offer{LIBSSH2_METHOD_MAC_CS,
          "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,"
          "hmac-sha2-256,hmac-sha2-512,hmac-sha1"},
    Offer{LIBSSH2_METHOD_MAC_SC,
          "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1-etm@openssh.com,"
          "hmac-sha2-256,hmac-sha2-512,hmac-sha1"},
};

struct Kind {
  int kind;
  const char* name;
};

// In the order libssh2 agrees on them: the first without an agreed method is
// the one the two sides had nothing in common for. Key exchange and host key
// are agreed as a pair (a key exchange counts only with a host key it can use),
// so a failure of either leaves both open.
constexpr std::array kKinds = {
    Kind{LIBSSH2_METHOD_KEX, "key exchange or host key"},
    Kind{LIBSSH2_METHOD_CRYPT_CS, "cipher"},
    Kind{LIBSSH2_METHOD_CRYPT_SC, "cipher"},
    Kind{LIBSSH2_METHOD_MAC_CS, "MAC"},
    Kind{LIBSSH2_METHOD_MAC_SC, "MAC"},
};

}  // namespace

std::string_view offered_algorithms(int method_kind) {
  for (const Offer& offer : kOffers) {
    if (offer.kind == method_kind) return offer.names;
  }
  return {};
}

Result<void> offer_modern_algorithms(LIBSSH2_SESSION* session) {
  for (const Offer& offer : kOffers) {
    if (const int rc = libssh2_session_method_pref(session, offer.kind, offer.names); rc != 0)
      return fail(std::string(texts::kSessionCreateFailed) + library_error_text(session, rc));
  }
  return {};
}

std::string handshake_failure_text(LIBSSH2_SESSION* session, int code) {
  // Read before asking for the agreed methods: that question sets an error of
  // its own when one is missing.
  const std::string detail = library_error_text(session, code);
  if (code == LIBSSH2_ERROR_KEX_FAILURE) {
    for (const Kind& kind : kKinds) {
      if (libssh2_session_methods(session, kind.kind) == nullptr)
        return std::string(texts::kHandshakeFailed) + std::string(texts::kNoCommonAlgorithm) +
               detail + " (no common " + kind.name + " algorithm)";
    }
  }
  return std::string(texts::kHandshakeFailed) + detail;
}

}  // namespace qel::ssh
