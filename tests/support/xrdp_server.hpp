#pragma once

// xrdp 0.9 as a Remote Desktop peer for one test (root only): xrdp-sesman and
// xrdp, private to the test, on free loopback ports, with a certificate made
// for it and no NLA (xrdp has none): the password reaches the server only
// through the client's own logon, and the server shows its logon screen while
// it checks it through PAM. A login starts Xorg (xorgxrdp) for the user on a
// display number of its own.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qel::test {

// The file the session's stand-in window manager writes into the user's home
// (its DISPLAY) once xrdp-sesman has started the user's session.
inline constexpr const char* kXrdpSessionMark = ".qel-xrdp-session";

// Both programs run in a mount namespace of their own, where a fresh tmpfs on
// /run/xrdp holds their pid files and sockets, and the server's sesman.ini is
// bound over /etc/xrdp/sesman.ini (xrdp reads the session manager's port from
// there, not from its own configuration). Xorg's display numbers start at a
// random number from 2000 on, away from the low numbers that Xvfb picks for
// other tests. Stopped by pid, with every process the two started, when the
// object goes.
class XrdpServer {
 public:
  // `security_layer`: "tls", "negotiate" or "rdp" (xrdp.ini's security_layer).
  explicit XrdpServer(std::string security_layer);
  ~XrdpServer();
  XrdpServer(const XrdpServer&) = delete;
  XrdpServer& operator=(const XrdpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The certificate's fingerprint as OpenSSL's own tool shows it, in the
  // program's form ("SHA256:AA:BB:…").
  std::string fingerprint() const;
  // xrdp's log ("login successful for user …", "login failed for user …").
  std::string log() const;
  // xrdp-sesman's log.
  std::string sesman_log() const;
  // Whether xrdp logged the login of `user` as successful or as failed.
  bool login_succeeded(const std::string& user) const;
  bool login_failed(const std::string& user) const;

 private:
  bool start();  // false when it could not be had on the chosen ports
  void stop();
  void write_configuration() const;

  std::string security_layer_;
  std::string dir_;
  std::uint16_t port_ = 0;
  std::uint16_t sesman_port_ = 0;
  int display_offset_ = 0;
  pid_t sesman_pid_ = -1;
  pid_t xrdp_pid_ = -1;
};

}  // namespace qel::test
