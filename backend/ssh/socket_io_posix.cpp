// POSIX sockets behind socket_io.hpp.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "ssh/libssh2_channel.hpp"
#include "ssh/socket_io.hpp"

namespace qel::ssh {

namespace {

using LinkState = Libssh2Channel::LinkState;

LinkState& link_of(void** abstract) {
  return *static_cast<LinkState*>(*abstract);
}

// A failure that is not "try again" means the connection is broken; the first
// one is kept for the error text, since libssh2 reports only its own code.
void note_failure(LinkState& link, int error) {
  if (error != EAGAIN && error != EWOULDBLOCK && link.error == 0) link.error = error;
}

}  // namespace

// libssh2's own calls treat an interrupted call as a failure of the
// connection; these repeat it.
ssize_t send_on_socket(libssh2_socket_t socket, const void* buffer, size_t length, int flags,
                       void** abstract) {
  for (;;) {
    const ssize_t sent = ::send(socket, buffer, length, flags);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    note_failure(link_of(abstract), errno);
    return -errno;
  }
}

ssize_t receive_on_socket(libssh2_socket_t socket, void* buffer, size_t length, int flags,
                          void** abstract) {
  for (;;) {
    const ssize_t got = ::recv(socket, buffer, length, flags);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    note_failure(link_of(abstract), errno);
    return -errno;
  }
}

bool socket_can_take_more(int socket) {
  pollfd p{socket, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

}  // namespace qel::ssh
