#pragma once

// libssh2's header brings ssize_t on every platform: its callbacks use it.
#include <libssh2.h>

#include <cstddef>

namespace qel::ssh {

// The session's own socket calls, in the shape of libssh2's send and receive
// callbacks, one file per platform. `abstract` points at the channel's
// Libssh2Channel::LinkState, where the first failure that is not "try again"
// is kept for the error text (libssh2 reports only its own code). "Try again"
// is answered as -EAGAIN, libssh2's convention on every platform.
ssize_t send_on_socket(libssh2_socket_t socket, const void* buffer, size_t length, int flags,
                       void** abstract);
ssize_t receive_on_socket(libssh2_socket_t socket, void* buffer, size_t length, int flags,
                          void** abstract);

// Whether the socket would take more bytes right now.
bool socket_can_take_more(int socket);

}  // namespace qel::ssh
