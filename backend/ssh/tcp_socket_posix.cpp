// The shared TCP connect, worded in the SSH texts, with blocking I/O limits.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "common/os/system_error.hpp"
#include "common/os/tcp_connect.hpp"
#include "ssh/ssh_texts.hpp"
#include "ssh/tcp_socket.hpp"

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

Error connect_error(std::string_view detail) {
  return fail(std::string(texts::kConnectFailed) + std::string(detail));
}

timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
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
  return socket;
}

}  // namespace qel::ssh
