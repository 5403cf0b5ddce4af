#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "ssh/libssh2_handles.hpp"
#include "ssh/login_method.hpp"

namespace qel::ssh {

// Everything the blocking connect needs, owned by the job.
struct ConnectJob {
  std::string host;  // trimmed and checked
  std::uint16_t port = 0;
  std::string username;  // trimmed and checked
  Secret password;  // for a key login: the key's passphrase (may be empty)
  std::optional<std::string> trusted_fingerprint;  // exactly as the page sent it
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  LoginChoice login = {};  // a password login unless the page chose another
};

// An authenticated session with a session channel running a login shell in an
// "xterm-256color" pseudo-terminal, switched to non-blocking mode.
struct OpenShell {
  std::shared_ptr<SshSession> session;
  std::shared_ptr<SshChannel> channel;
  // The server's pre-login banner, ready for the terminal ("" without one).
  std::string banner = {};
};

// Connects, shakes hands, decides on the host key, logs in with the chosen
// method and starts the shell. Blocks; runs on the pool for blocking work.
// Nothing of the login (password, key file, agent) is touched before the host
// key is trusted. The password or passphrase is wiped as soon as it has been
// used or refused. Everything opened is released on
// every failure path (channel first, then session, then socket).
Result<OpenShell> open_ssh_shell(ConnectJob& job);

}  // namespace qel::ssh
