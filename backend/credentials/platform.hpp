#pragma once

#include <memory>

#include "credentials/credential_store.hpp"
#include "credentials/rdp_client.hpp"

namespace qel::credentials {

// The platform's credential store and Remote Desktop client; one implementation
// per platform is linked in.
std::unique_ptr<CredentialStore> make_platform_credential_store();
std::unique_ptr<RdpClient> make_platform_rdp_client(CredentialStore& store);

}  // namespace qel::credentials
