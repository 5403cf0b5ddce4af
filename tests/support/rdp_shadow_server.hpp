#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel::test {

// The one user of the test server and its password.
inline constexpr const char* kShadowUser = "qeluser";
inline constexpr const char* kShadowPassword = "Rdp-Pa55!-ümlaut";

// FreeRDP's shadow server under an Xvfb of its own (tests/support/rdp-shadow-server.sh)
// on 127.0.0.1 and ::1 at a free port, with NLA for kShadowUser and a certificate
// made for it; stopped on destruction.
class ShadowServer {
 public:
  ShadowServer();
  ~ShadowServer();
  ShadowServer(const ShadowServer&) = delete;
  ShadowServer& operator=(const ShadowServer&) = delete;

  bool ready() const { return !display_.empty(); }
  // The X display the server shows (clients need one too).
  const std::string& display() const { return display_; }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
  std::string log() const;
  // Logins the server refused so far. A certificate read counts as one: it ends
  // the connection after the TLS handshake, before the NLA login.
  std::size_t refused_logins() const;
  // The certificate's fingerprint as OpenSSL's own tool shows it, in the
  // program's form ("SHA256:AA:BB:…").
  std::string fingerprint() const;
  // As after a reinstall: new connections get a new certificate.
  void new_certificate() const;

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace qel::test
