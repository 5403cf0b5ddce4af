#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel::credentials {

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

// The platform's Remote Desktop client (mstsc.exe, FreeRDP). Like mstsc.exe, it
// finds the user name and password for a server address in the credential
// store, under the domain-password credential "TERMSRV/<server address>" that
// the launcher has written; the password never travels on its command line.
class RdpClient {
 public:
  virtual ~RdpClient() = default;
  virtual RdpStart start(std::string_view server_address, bool fullscreen) = 0;
};

}  // namespace qel::credentials
