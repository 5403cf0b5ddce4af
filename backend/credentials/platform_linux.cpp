// Linux: the Secret Service through libsecret, and FreeRDP's xfreerdp.
#include "credentials/freerdp_client.hpp"
#include "credentials/platform.hpp"
#include "credentials/secret_service_store.hpp"

namespace qel::credentials {

std::unique_ptr<CredentialStore> make_platform_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

std::unique_ptr<RdpClient> make_platform_rdp_client(CredentialStore& store, ClientOutput output) {
  return std::make_unique<FreeRdpClient>(store, output);
}

}  // namespace qel::credentials
