#pragma once

// Remote Desktop: the request's rules, the launcher behind open_rdp and, behind
// the RdpClient interface, the platform's client (FreeRDP on Linux). The
// password reaches the client only through the interface, never through a
// command line, a file or the credential store on Linux.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret.hpp"

namespace qel::rdp {

// Where a client's standard output goes.
enum class ClientOutput {
  inherit,    // the program's own standard output
  to_stderr,  // the program's standard error (when standard output carries a protocol)
};

// A started Remote Desktop client process.
class RdpProcess {
 public:
  virtual ~RdpProcess() = default;
  // Blocks without time limit until the client has ended and gives its exit
  // code; a failed wait gives nothing and counts as ended.
  virtual std::optional<int> wait() = 0;
};

struct RdpStartFailure {
  bool program_not_found = false;
  // The system error text of the failure ("<message> (os error N)"), or the
  // client's own reason when it has no system error.
  std::string text;
};

struct RdpStart {
  std::unique_ptr<RdpProcess> process;     // set when started
  std::optional<RdpStartFailure> failure;  // set otherwise
};

// What a client needs for one connection.
struct RdpLogin {
  std::string server_address;  // the host, with ":<port>" unless 3389
  std::string user;
  Secret password;
  bool fullscreen = false;
};

// The platform's Remote Desktop client. Each implementation hands the password
// over the way its client takes it (FreeRDP: a pipe to its standard input; the
// Windows client: a "TERMSRV/" credential that lives while the client runs).
class RdpClient {
 public:
  virtual ~RdpClient() = default;
  virtual RdpStart start(RdpLogin login) = 0;
};

// The platform's client, linked in per platform.
std::unique_ptr<RdpClient> make_platform_rdp_client(ClientOutput output = ClientOutput::inherit);

}  // namespace qel::rdp
