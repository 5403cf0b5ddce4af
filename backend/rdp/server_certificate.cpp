/*
 * Turns a certificate's SHA-256 digest into the colon-separated upper-case hex fingerprint, and
 * compares that text exactly with the fingerprint the page trusts.
 */
#include "rdp/server_certificate.hpp"

#include "rdp/rdp_texts.hpp"

namespace qel::rdp {

std::string colon_hex(const CertificateDigest& digest, HexCase letters) {
  const char* hex = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
    if (i > 0) text += ':';
    // The high nibble comes first, so the byte 0xAB becomes "AB". 32 bytes give 64 digits and 31
    // colons.
    text += hex[digest.bytes[i] >> 4];
    text += hex[digest.bytes[i] & 0x0f];
  }
  return text;
}

std::string certificate_fingerprint(const CertificateDigest& digest) {
  return "SHA256:" + colon_hex(digest, HexCase::upper);
}

Result<void> check_certificate(const CertificateDigest& server,
                               const std::optional<std::string>& trusted) {
  const std::string fingerprint = certificate_fingerprint(server);
  if (!trusted) return fail(std::string(texts::kCertConfirmRequired) + fingerprint);
  // This is a plain string comparison, so a lower-case copy of the right fingerprint still fails.
  if (*trusted != fingerprint) return fail(std::string(texts::kCertChanged) + fingerprint);
  return {};
}

}  // namespace qel::rdp
