#pragma once

#include <chrono>
#include <string>

#include "rdp/rdp_client.hpp"

namespace qel::rdp {

// FreeRDP's X11 client. It is started as
//   xfreerdp /v:<host> [/port:<port>] /u:<user> /from-stdin:force
//            /cert:fingerprint:sha256:<aa:bb:…> /log-level:ERROR
//            /log-filters:<kFreeRdpLogFilters> [/f]
// in a session of its own (IPv6 addresses in brackets), and the password,
// followed by a line feed, is written into its standard input; the password is
// never on a command line, in the environment, in a file or in the keyring.
// ":force" makes the client read the password at start: a plain /from-stdin
// reads it only when the server asks during NLA, and a server without NLA
// (xrdp) would get no password and show its own logon screen.
// Its standard output and error go to a pseudo-terminal of its own, which the
// follower reads; it is never this program's controlling terminal.
class FreeRdpClient final : public RdpClient {
 public:
  struct Options {
    std::string program = "xfreerdp";
    // Without the session's first gdi line, a client still running after this
    // long counts as connected.
    std::chrono::milliseconds connected_after{8000};
    // Where the server checks the password on its own logon screen (no NLA),
    // a desktop without the server's word of the logon this long counts as a
    // refused login. xrdp lets a user in, or shows its refusal, within a few
    // seconds; a logon slower than this is told as refused while its window
    // stays open.
    std::chrono::milliseconds logon_within{20000};
  };
  FreeRdpClient() : FreeRdpClient(Options{}) {}
  explicit FreeRdpClient(Options options);
  std::optional<RdpStartFailure> unavailable() const override;
  RdpStart start(RdpLogin login) override;

 private:
  Options options_;
};

// The pin argument for a certificate: "/cert:fingerprint:sha256:" and the digest
// in lower-case hex separated by ":".
std::string freerdp_certificate_pin(const CertificateDigest& digest);

}  // namespace qel::rdp
