#pragma once

#include <memory>

#include "credentials/credential_store.hpp"
#include "credentials/rdp_client.hpp"

namespace qel::credentials {

// The platform's credential store and Remote Desktop client; one implementation
// per platform is linked in. `output` says where a client's standard output goes
// (the headless host keeps its own standard output for its protocol).
std::unique_ptr<CredentialStore> make_platform_credential_store();
std::unique_ptr<RdpClient> make_platform_rdp_client(CredentialStore& store,
                                                    ClientOutput output = ClientOutput::inherit);

}  // namespace qel::credentials
