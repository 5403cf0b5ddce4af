#pragma once

// A second real SSH server for the tests: dropbear in the foreground on a free
// loopback port, with a host key of the given type made by dropbearkey. Stopped
// (by its pid) when the object goes. Root only, like the OpenSSH fixture.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace qel::test {

class DropbearServer {
 public:
  // `key_type` as dropbearkey -t names it: ed25519, ecdsa or rsa.
  explicit DropbearServer(const std::string& key_type = "ed25519");
  ~DropbearServer();
  DropbearServer(const DropbearServer&) = delete;
  DropbearServer& operator=(const DropbearServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "SHA256:..." of the host key, as ssh-keygen shows it for the public key
  // that dropbearkey -y prints.
  std::string fingerprint() const;
  // Everything dropbear wrote to its standard error.
  std::string log() const;

 private:
  bool start();
  void stop();

  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qel::test
