// Windows Sockets behind socket_io.hpp: Winsock's "would block" becomes
// -EAGAIN, any other failure is kept as its WSA code (whose system text names
// it) and answered negative.
#include <winsock2.h>

#include <cerrno>
#include <climits>

#include "ssh/libssh2_channel.hpp"
#include "ssh/socket_io.hpp"

namespace qel::ssh {

namespace {

using LinkState = Libssh2Channel::LinkState;

// Reads the failing call's WSA code. "Would block" becomes -EAGAIN and is never kept. Any other
// code is stored in the link state only if no code was stored before, and is returned negated; for
// example, WSAECONNRESET comes back as -WSAECONNRESET.
ssize_t failed(void** abstract) {
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return -EAGAIN;
  LinkState& link = *static_cast<LinkState*>(*abstract);
  if (link.error == 0) link.error = error;
  return -error;
}

// Winsock's send and recv take an int length, so larger requests are cut to INT_MAX and read as a
// partial send or receive.
int bounded(size_t length) {
  return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

}  // namespace

ssize_t send_on_socket(libssh2_socket_t socket, const void* buffer, size_t length, int flags,
                       void** abstract) {
  for (;;) {
    const int sent = ::send(socket, static_cast<const char*>(buffer), bounded(length), flags);
    if (sent >= 0) return sent;
    if (::WSAGetLastError() == WSAEINTR) continue;
    return failed(abstract);
  }
}

ssize_t receive_on_socket(libssh2_socket_t socket, void* buffer, size_t length, int flags,
                          void** abstract) {
  for (;;) {
    const int got = ::recv(socket, static_cast<char*>(buffer), bounded(length), flags);
    if (got >= 0) return got;
    if (::WSAGetLastError() == WSAEINTR) continue;
    return failed(abstract);
  }
}

// A zero time-out makes WSAPoll only look, without waiting. The socket number goes through
// unsigned before it is widened to SOCKET.
bool socket_can_take_more(int socket) {
  WSAPOLLFD p{static_cast<SOCKET>(static_cast<unsigned>(socket)), POLLWRNORM, 0};
  return ::WSAPoll(&p, 1, 0) == 1 && (p.revents & POLLWRNORM) != 0;
}

}  // namespace qel::ssh
