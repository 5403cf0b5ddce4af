// Windows Sockets and the system resolver behind tcp_connect.hpp. The socket is
// handed over in its 32-bit form (see fd_windows.cpp).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/os/tcp_connect.hpp"

namespace qel::os {

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

constexpr int kOutOfTime = -1;

// Winsock is started once and left running until the process ends.
int start_winsock() {
  static const int error = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return error;
}

// Waits until the non-blocking connect ends or the limit passes. Returns the
// socket error (0 for connected), or kOutOfTime.
int finish_connect(SOCKET socket, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kOutOfTime;
    WSAPOLLFD p{socket, POLLOUT, 0};
    const int ready = ::WSAPoll(&p, 1, static_cast<INT>(left.count()) + 1);
    if (ready == SOCKET_ERROR) return ::WSAGetLastError();
    if (ready == 0) continue;  // the deadline check above decides
    int error = 0;
    int size = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
      return ::WSAGetLastError();
    // A refused connect reports POLLHUP/POLLERR with the reason in SO_ERROR.
    if (error == 0 && (p.revents & (POLLERR | POLLHUP)) != 0) return WSAECONNREFUSED;
    return error;
  }
}

TcpConnection failed(TcpConnectFailure::Kind kind, int error = 0) {
  return {Fd(), TcpConnectFailure{kind, error}};
}

}  // namespace

TcpConnection connect_tcp(std::string_view host, std::uint16_t port,
                          std::chrono::milliseconds limit) {
  if (const int error = start_winsock(); error != 0)
    return failed(TcpConnectFailure::Kind::system, error);
  const std::string name(host);
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0)
    return failed(TcpConnectFailure::Kind::cannot_resolve);
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  if (list == nullptr) return failed(TcpConnectFailure::Kind::no_address);
  const addrinfo& first = *list;

  // Not inheritable: no child of this program gets the connection.
  const SOCKET raw = ::WSASocketW(first.ai_family, first.ai_socktype, first.ai_protocol, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) return failed(TcpConnectFailure::Kind::system, ::WSAGetLastError());
  Fd socket(static_cast<int>(raw));
  u_long non_blocking = 1;
  if (::ioctlsocket(raw, FIONBIO, &non_blocking) != 0)
    return failed(TcpConnectFailure::Kind::system, ::WSAGetLastError());

  int error = 0;
  if (::connect(raw, first.ai_addr, static_cast<int>(first.ai_addrlen)) != 0) {
    error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) error = finish_connect(raw, limit);
  }
  if (error == kOutOfTime) return failed(TcpConnectFailure::Kind::timed_out);
  if (error != 0) return failed(TcpConnectFailure::Kind::system, error);
  return {std::move(socket), std::nullopt};
}

}  // namespace qel::os
