#pragma once

#include <libssh2.h>

#include <string>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qel::ssh {

// What became of a public-key attempt, by the library's answer.
enum class KeyAttempt {
  kAccepted,
  kUndecodable,  // the key could not be read with the passphrase (nothing sent)
  kRefused,      // the server does not take this key for this user
  kBroken,       // the connection failed on the way
};
KeyAttempt key_attempt_of(int library_code);

// Logs the session in with the private key in the file `key_file` (OpenSSH's
// own format or PEM), after the host key has been accepted. The file is read
// into wiped memory and handed to the library from there; the passphrase (empty
// for a key without one) is wiped when the attempt has ended, either way.
// Errors, in the order they are met: the file cannot be read, the key cannot be
// decoded, the server refuses it (or takes no keys at all).
Result<void> log_in_with_key(LIBSSH2_SESSION* session, const std::string& username,
                             const std::string& key_file, Secret& passphrase);

}  // namespace qel::ssh
