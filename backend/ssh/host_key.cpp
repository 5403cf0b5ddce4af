/*
 * Formats the SSH host-key digest as an OpenSSH-style fingerprint and compares it exactly with the
 * one the page trusts.
 */
#include "ssh/host_key.hpp"

#include "common/base64.hpp"
#include "ssh/ssh_texts.hpp"

namespace qel::ssh {

std::string host_key_fingerprint(const unsigned char* sha256) {
  // 32 bytes give 43 unpadded Base64 characters, plus the 7-character prefix, for 50 in all.
  return "SHA256:" + base64_encode_unpadded(sha256, kHostKeyHashSize);
}

Result<void> decide_host_key(const unsigned char* sha256,
                             const std::optional<std::string>& trusted_fingerprint) {
  if (sha256 == nullptr) return fail(std::string(texts::kNoFingerprint));
  const std::string fingerprint = host_key_fingerprint(sha256);
  if (!trusted_fingerprint) return fail(std::string(texts::kHostKeyConfirmRequired) + fingerprint);
  if (*trusted_fingerprint != fingerprint)
    return fail(std::string(texts::kHostKeyChanged) + fingerprint);
  return {};
}

}  // namespace qel::ssh
