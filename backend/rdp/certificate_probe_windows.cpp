// Windows: the client (mstsc.exe) shows the server's certificate to the user and
// decides on it itself, so the launcher never asks this build to read one
// (MstscClient::checks_certificate_itself). Kept so that the command table links
// unchanged.
#include "rdp/certificate_probe.hpp"
#include "rdp/rdp_texts.hpp"

namespace qel::rdp {

Result<CertificateDigest> read_server_certificate(std::string_view, std::uint16_t,
                                                  std::chrono::milliseconds) {
  return fail(std::string(texts::kNoCertificate));
}

}  // namespace qel::rdp
