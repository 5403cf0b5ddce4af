// POSIX sockets and the system resolver behind tcp_socket.hpp.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "ssh/ssh_texts.hpp"
#include "ssh/tcp_socket.hpp"

#include "common/os/system_error.hpp"

namespace qel::ssh {

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : socket_(other.socket_) {
  other.socket_ = LIBSSH2_INVALID_SOCKET;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    close();
    socket_ = other.socket_;
    other.socket_ = LIBSSH2_INVALID_SOCKET;
  }
  return *this;
}

TcpSocket::~TcpSocket() {
  close();
}

bool TcpSocket::is_open() const {
  return socket_ != LIBSSH2_INVALID_SOCKET;
}

void TcpSocket::close() noexcept {
  if (socket_ != LIBSSH2_INVALID_SOCKET) {
    ::close(socket_);
    socket_ = LIBSSH2_INVALID_SOCKET;
  }
}

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

Error connect_error(std::string_view detail) {
  return fail(std::string(texts::kConnectFailed) + std::string(detail));
}

timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

constexpr int kOutOfTime = -1;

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

// Waits until the non-blocking connect ends or the limit passes. Returns the
// socket error (0 for connected), or kOutOfTime.
int finish_connect(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kOutOfTime;
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) continue;  // the deadline check above decides
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }
}

}  // namespace

Result<TcpSocket> connect_tcp(std::string_view host, std::uint16_t port, TcpLimits limits) {
  // The address text is "host:port"; everything before the last ":" is the host,
  // so an IPv6 address is written without brackets.
  const std::string name(host);
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0)
    return fail(std::string(texts::kCannotResolve));
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  if (list == nullptr) return fail(std::string(texts::kNoAddress));
  const addrinfo& first = *list;

  TcpSocket socket(::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            first.ai_protocol));
  if (!socket.is_open()) return connect_error(os::system_error_text(errno));
  const int fd = socket.native();

  int error = 0;
  if (::connect(fd, first.ai_addr, first.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) error = finish_connect(fd, limits.connect);
  }
  if (error == kOutOfTime) return connect_error(texts::kConnectTimedOut);
  if (error != 0) return connect_error(os::system_error_text(error));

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
