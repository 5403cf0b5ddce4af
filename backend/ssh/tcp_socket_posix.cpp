// The shared TCP connect, worded in the SSH texts, with blocking I/O limits.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include "common/os/system_error.hpp"
#include "common/os/tcp_connect.hpp"
#include "ssh/ssh_texts.hpp"
#include "ssh/tcp_socket.hpp"

namespace qel::ssh {

void TcpSocket::close() noexcept {
  if (socket_ != LIBSSH2_INVALID_SOCKET) {
    ::close(socket_);
    socket_ = LIBSSH2_INVALID_SOCKET;
  }
}

namespace {

Error connect_error(std::string_view detail) {
  return fail(std::string(texts::kConnectFailed) + std::string(detail));
}

timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// Keepalive probes and the user time-out, so that a server that vanished
// without a word (cable, suspend, firewall) ends the session instead of leaving
// it "connected" for ever. Failures are ignored: the session works without them.
void watch_for_dead_peer(int fd, const TcpLimits& limits) {
  const int on = 1;
  const int idle = static_cast<int>(limits.keepalive_idle.count());
  const int interval = static_cast<int>(limits.keepalive_interval.count());
  const int probes = static_cast<int>(
      std::max<long long>(1, (limits.unanswered - limits.keepalive_idle).count() /
                                 std::max<long long>(1, limits.keepalive_interval.count())));
  const unsigned unanswered_ms =
      static_cast<unsigned>(std::chrono::milliseconds(limits.unanswered).count());
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unanswered_ms, sizeof unanswered_ms);
}

}  // namespace

Result<TcpSocket> connect_tcp(std::string_view host, std::uint16_t port, TcpLimits limits) {
  os::TcpConnection connection = os::connect_tcp(host, port, limits.connect);
  if (connection.failure) {
    using Kind = os::TcpConnectFailure::Kind;
    switch (connection.failure->kind) {
      case Kind::cannot_resolve:
        return fail(std::string(texts::kCannotResolve));
      case Kind::no_address:
        return fail(std::string(texts::kNoAddress));
      case Kind::timed_out:
        return connect_error(texts::kConnectTimedOut);
      case Kind::system:
        return connect_error(os::system_error_text(connection.failure->error));
    }
  }
  TcpSocket socket(connection.socket.release());
  const int fd = socket.native();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const timeval io = to_timeval(limits.io);
  // Failing to set a timeout is not worth failing the connection for.
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io, sizeof io);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io, sizeof io);
  watch_for_dead_peer(fd, limits);
  // Keystrokes are small packets that must leave at once, not wait for the
  // acknowledgement of the one before (Nagle's algorithm), as OpenSSH does for
  // interactive sessions.
  const int no_delay = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  return socket;
}

}  // namespace qel::ssh
