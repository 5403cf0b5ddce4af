#pragma once

#include <string>

#include "rdp/rdp_client.hpp"

namespace qel::rdp {

// The Windows client, mstsc.exe. The password reaches it the way it looks for
// one: a domain-password credential "TERMSRV/<server address>" with the user
// name, kept only for the logon session (CRED_PERSIST_SESSION, which is what
// tells ours from the user's), written just before the client runs and
// deleted again when it ends. The client is started with "/v:<server
// address>" and, for full screen, "/f"; nothing of the password is on its
// command line or in a file.
//
// A credential of that target that the user saved with the client's own
// "remember me" (not session-only) is never written over or deleted: the
// client is started without ours and uses the user's. Clients to the same
// address that run at the same time share one credential of ours, deleted
// when the last of them ends.
//
// Who deletes it: the thread that follows the client, and, should this program
// end first (closed, crashed, killed), a small watcher program started beside
// each client. The watcher runs outside this program's job; once this program
// has gone it waits for its client, and the watcher of the last client to the
// address deletes the credential. Without the watcher the client is not
// started.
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
