#pragma once

// Peers for key and agent logins (root only, like the other SSH peers): key
// files made by ssh-keygen at test time, an ssh-agent of the test's own, and
// tinysshd (keys only) on a free loopback port.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace qel::test {

// A private folder (mode 0700) of key files, removed with everything in it.
class KeyFolder {
 public:
  KeyFolder();
  ~KeyFolder();
  KeyFolder(const KeyFolder&) = delete;
  KeyFolder& operator=(const KeyFolder&) = delete;

  struct Key {
    std::string path;         // the private key file
    std::string public_line;  // "<type> <base64> <comment>", for authorized_keys
  };
  // A new key: `type` as ssh-keygen -t names it (ed25519, ecdsa, rsa); `pem`
  // writes the old PEM form instead of OpenSSH's own (RSA and ECDSA only).
  Key make(const std::string& name, const std::string& type, const std::string& passphrase = "",
           bool pem = false) const;
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
};

// The path as the program under test sees it: unchanged, or as a Windows path on
// Wine's drive Z: when the tests drive the Windows build (QEL_TEST_WINDOWS_PATHS).
std::string path_for_program(const std::string& unix_path);
bool program_is_windows();

// ssh-agent -D on a socket of its own, holding the keys added to it; stopped
// (by its pid) when the object goes.
class SshAgent {
 public:
  SshAgent();
  ~SshAgent();
  SshAgent(const SshAgent&) = delete;
  SshAgent& operator=(const SshAgent&) = delete;

  // The value for SSH_AUTH_SOCK.
  const std::string& socket() const { return socket_; }
  // Adds a key file without a passphrase.
  void add(const std::string& key_path) const;
  // What it has served so far (its debug output), one line per step.
  std::string log() const;

 private:
  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

// tinysshd on 127.0.0.1, one process per connection from a listener of the
// test's own (tinysshd speaks on its standard input and output, as inetd
// starts it). It takes only ed25519 keys and has its own ed25519 host key.
class TinysshServer {
 public:
  TinysshServer();
  ~TinysshServer();
  TinysshServer(const TinysshServer&) = delete;
  TinysshServer& operator=(const TinysshServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "SHA256:..." of its host key.
  std::string fingerprint() const;
  // What its connections wrote to standard error (tinysshd -v).
  std::string log() const;

 private:
  std::string dir_;
  std::uint16_t port_ = 0;
  pid_t listener_ = -1;
};

}  // namespace qel::test
