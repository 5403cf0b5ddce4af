#pragma once

#include <libssh2.h>

#include <memory>

#include "ssh/tcp_socket.hpp"

namespace qel::ssh {

// Initialises libssh2 once per process (libssh2_exit runs at process exit).
// Safe to call from any thread.
void ensure_libssh2_initialised();

// A libssh2 session and the TCP connection it owns. Releasing it frees the
// session (no disconnect message) and then closes the socket.
class SshSession {
 public:
  SshSession(LIBSSH2_SESSION* raw, TcpSocket socket) : raw_(raw), socket_(std::move(socket)) {}
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;
  ~SshSession();

  LIBSSH2_SESSION* raw() const { return raw_; }
  NativeSocket socket() const { return socket_.native(); }

 private:
  LIBSSH2_SESSION* raw_;
  TcpSocket socket_;  // closed by its own destructor, after ~SshSession freed the session
};

// A channel of a session; it keeps its session alive. Releasing it frees the
// channel, then lets go of the session.
class SshChannel {
 public:
  SshChannel(std::shared_ptr<SshSession> session, LIBSSH2_CHANNEL* raw)
      : session_(std::move(session)), raw_(raw) {}
  SshChannel(const SshChannel&) = delete;
  SshChannel& operator=(const SshChannel&) = delete;
  ~SshChannel();

  LIBSSH2_CHANNEL* raw() const { return raw_; }
  const std::shared_ptr<SshSession>& session() const { return session_; }

 private:
  std::shared_ptr<SshSession> session_;
  LIBSSH2_CHANNEL* raw_;
};

}  // namespace qel::ssh
