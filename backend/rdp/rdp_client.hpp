#pragma once

// Remote Desktop: the request's rules, the launcher behind open_rdp and, behind
// the RdpClient interface, the platform's client (FreeRDP on Linux). The
// password reaches the client only through the interface, never through a
// command line, a file or the credential store on Linux.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/secret.hpp"
#include "rdp/server_certificate.hpp"

namespace qel::rdp {

// What became of a started client, in words for the user.
struct RdpStatus {
  enum class Kind {
    connected,  // the remote session is up
    failed,     // the client gave up, or the session broke off
    ended,      // the session or the client ended normally
  };
  Kind kind;
  std::string message;
};

// A started Remote Desktop client process.
class RdpProcess {
 public:
  virtual ~RdpProcess() = default;
  // Follows the client, on the calling thread, until it has ended: reports
  // "connected" at most once, and then, as the last report, exactly one
  // "failed" or "ended".
  virtual void follow(const std::function<void(RdpStatus)>& report) = 0;
};

struct RdpStartFailure {
  // Why the client could not be started, in words for the user (a system error
  // text "<message> (os error N)", or the client's own reason).
  std::string text;
  // What the user reads before it; empty: the launcher's own lead.
  std::string lead = {};
};

struct RdpStart {
  std::unique_ptr<RdpProcess> process;     // set when started
  std::optional<RdpStartFailure> failure;  // set otherwise
};

// What a client needs for one connection.
struct RdpLogin {
  std::string host;  // trimmed; an IPv6 address without brackets
  std::uint16_t port = 3389;
  std::string user;
  Secret password;
  bool fullscreen = false;
  // The server certificate the user trusts; the client accepts no other (all
  // zero for a client that checks certificates itself).
  CertificateDigest certificate;
};

// The platform's Remote Desktop client. Each implementation hands the password
// over the way its client takes it (FreeRDP: a pipe to its standard input; the
// Windows client: a "TERMSRV/" credential that lives while the client runs).
class RdpClient {
 public:
  virtual ~RdpClient() = default;
  // Why no client could be started at all (it is not installed), asked before
  // anything goes over the network; nothing when it is there.
  virtual std::optional<RdpStartFailure> unavailable() const { return std::nullopt; }
  // Whether the client shows the server's certificate to the user and decides
  // on it itself (the Windows client does, and keeps its own list); the
  // launcher then reads none and the login carries no certificate.
  virtual bool checks_certificate_itself() const { return false; }
  virtual RdpStart start(RdpLogin login) = 0;
};

// The platform's client, linked in per platform. Its output never reaches this
// program's standard streams.
std::unique_ptr<RdpClient> make_platform_rdp_client();

}  // namespace qel::rdp
