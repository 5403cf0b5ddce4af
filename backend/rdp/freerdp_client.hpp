#pragma once

#include <chrono>
#include <string>

#include "rdp/rdp_client.hpp"

namespace qel::rdp {

// FreeRDP's X11 client. It is started as
//   xfreerdp /v:<host> [/port:<port>] /u:<user> /from-stdin:force -sec-rdp
//            /cert:fingerprint:sha256:<aa:bb:…> /log-level:ERROR
//            /log-filters:<kFreeRdpLogFilters> [/f]
// in a session of its own (IPv6 addresses in brackets), and the password,
// followed by a line feed, is written into its standard input; the password is
// never on a command line, in the environment, in a file or in the keyring.
// ":force" makes the client read the password at start: a plain /from-stdin
// reads it only when the server asks during NLA, and a server without NLA
// (xrdp) would get no password and show its own logon screen.
// "-sec-rdp" because the client then holds the password before it connects and
// would send it under whatever security the other end picks: the old RDP
// security (or none at all) is on by default, and the pin is checked only on
// TLS. Without it, anyone between client and server could answer the
// negotiation with the old RDP security and read the logon packet; with it the
// client takes only TLS or NLA and otherwise stops before its MCS Connect
// Initial ("protocol security negotiation or connection failure", exit 133).
// (/sec:tls would do the same, but would also turn off NLA.)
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
    // refused login (told while the window stays open, for the user to log in
    // there). xrdp lets a user in, or shows its refusal, within a few seconds,
    // but a Windows server without NLA that makes a new profile for a user's
    // first logon tells of the logon only once the profile is there, which on
    // a slow machine takes one to two minutes. Two minutes: a late word about
    // a refusal the user can see in the window costs little; a good logon told
    // as refused misleads.
    std::chrono::milliseconds logon_within{120000};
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
