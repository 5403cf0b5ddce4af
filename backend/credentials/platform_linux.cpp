// Placeholder until the Secret Service store and the FreeRDP client land.
#include "credentials/platform.hpp"

namespace qel::credentials {

std::unique_ptr<CredentialStore> make_platform_credential_store() {
  return std::make_unique<CredentialStore>();
}
std::unique_ptr<RdpClient> make_platform_rdp_client(CredentialStore&) {
  return std::make_unique<RdpClient>();
}

}  // namespace qel::credentials
