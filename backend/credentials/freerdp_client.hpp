#pragma once

#include <string>

#include "credentials/credential_store.hpp"
#include "credentials/rdp_client.hpp"

namespace qel::credentials {

// FreeRDP's X11 client. It is started as
//   xfreerdp /v:<server address> /u:<user> /from-stdin /cert:tofu [/f]
// in a session of its own, with the user name from the "TERMSRV/" credential on
// its command line and the password written, followed by a line feed, into its
// standard input; the password is never on a command line, in the environment
// or in a file.
class FreeRdpClient final : public RdpClient {
 public:
  FreeRdpClient(CredentialStore& store, ClientOutput output, std::string program = "xfreerdp");
  RdpStart start(std::string_view server_address, bool fullscreen) override;

 private:
  CredentialStore& store_;
  ClientOutput output_;
  std::string program_;
};

}  // namespace qel::credentials
