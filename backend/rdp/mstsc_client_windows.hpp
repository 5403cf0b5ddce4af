#pragma once

#include <string>

#include "rdp/rdp_client.hpp"

namespace qel::rdp {

// The Windows client, mstsc.exe. The password reaches it the way it looks for
// one: a domain-password credential "TERMSRV/<server address>" with the user
// name, written just before the client starts and kept only for the logon
// session (CRED_PERSIST_SESSION), deleted again when the client ends. The
// client is started with "/v:<server address>" and, for full screen, "/f";
// nothing of the password is on its command line or in a file.
//
// Who deletes the credential: the thread that follows the client, and, should
// this program end first (closed, crashed, killed), a small watcher program
// started beside the client with a handle to it. The watcher runs outside this
// program's job, waits for the client and deletes the credential, so the
// password never stays behind a client that has gone. Without the watcher the
// client is not started.
class MstscClient final : public RdpClient {
 public:
  struct Programs {
    // Full paths. Defaults: mstsc.exe in the system folder, never a program of
    // that name in the working folder; the watcher beside this program.
    std::wstring client;
    std::wstring watcher;
  };
  MstscClient();
  explicit MstscClient(Programs programs);

  bool checks_certificate_itself() const override { return true; }
  RdpStart start(RdpLogin login) override;

 private:
  Programs programs_;
};

// The credential's target name for a server address.
std::wstring termsrv_target(const std::string& server_address);

}  // namespace qel::rdp
