// POSIX sockets and the system resolver behind tcp_connect.hpp.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

#include "common/os/tcp_connect.hpp"

namespace qel::os {

namespace {

// Hands the resolver's list back to freeaddrinfo when the unique_ptr below goes out of scope.
struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Kept apart from the socket errors, which are errno values above 0, and from 0 for connected.
constexpr int kOutOfTime = -1;

// Waits until the non-blocking connect ends or the limit passes. Returns the
// socket error (0 for connected), or kOutOfTime.
int finish_connect(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kOutOfTime;
    pollfd p{fd, POLLOUT, 0};
    // One extra millisecond covers the fraction duration_cast dropped: with 5.7 ms left, left is 5
    // and poll waits 6, so the next check usually finds the deadline passed.
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) continue;  // the deadline check above decides
    int error = 0;
    socklen_t size = sizeof error;
    // Writability only says the connect ended; SO_ERROR holds whether it succeeded.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }
}

TcpConnection failed(TcpConnectFailure::Kind kind, int error = 0) {
  return {Fd(), TcpConnectFailure{kind, error}};
}

}  // namespace

TcpConnection connect_tcp(std::string_view host, std::uint16_t port,
                          std::chrono::milliseconds limit) {
  const std::string name(host);
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0)
    return failed(TcpConnectFailure::Kind::cannot_resolve);
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  // A successful lookup with a null list is reported as no address.
  if (list == nullptr) return failed(TcpConnectFailure::Kind::no_address);
  const addrinfo& first = *list;

  Fd socket(::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                     first.ai_protocol));
  if (socket.get() < 0) return failed(TcpConnectFailure::Kind::system, errno);

  int error = 0;
  if (::connect(socket.get(), first.ai_addr, first.ai_addrlen) != 0) {
    error = errno;
    // After EINTR the connect carries on in the background, so it is awaited like one in progress.
    if (error == EINPROGRESS || error == EINTR) error = finish_connect(socket.get(), limit);
  }
  if (error == kOutOfTime) return failed(TcpConnectFailure::Kind::timed_out);
  if (error != 0) return failed(TcpConnectFailure::Kind::system, error);
  // Moving the socket out keeps it open; every early return above closes it through Fd's
  // destructor.
  return {std::move(socket), std::nullopt};
}

}  // namespace qel::os
