#include "rdp/server_certificate.hpp"

#include "rdp/rdp_texts.hpp"

namespace qel::rdp {

std::string certificate_fingerprint(const CertificateDigest& digest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "SHA256:";
  for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
    if (i > 0) text += ':';
    text += kHex[digest.bytes[i] >> 4];
    text += kHex[digest.bytes[i] & 0x0f];
  }
  return text;
}

Result<void> check_certificate(const CertificateDigest& server,
                               const std::optional<std::string>& trusted) {
  const std::string fingerprint = certificate_fingerprint(server);
  if (!trusted) return fail(std::string(texts::kCertConfirmRequired) + fingerprint);
  if (*trusted != fingerprint) return fail(std::string(texts::kCertChanged) + fingerprint);
  return {};
}

}  // namespace qel::rdp
