#pragma once

#include <string>

#include "rdp/rdp_client.hpp"

namespace qel::rdp {

// FreeRDP's X11 client. It is started as
//   xfreerdp /v:<server address> /u:<user> /from-stdin /cert:tofu [/f]
// in a session of its own, and the password, followed by a line feed, is
// written into its standard input; the password is never on a command line, in
// the environment, in a file or in the keyring.
class FreeRdpClient final : public RdpClient {
 public:
  explicit FreeRdpClient(ClientOutput output, std::string program = "xfreerdp");
  RdpStart start(RdpLogin login) override;

 private:
  ClientOutput output_;
  std::string program_;
};

}  // namespace qel::rdp
