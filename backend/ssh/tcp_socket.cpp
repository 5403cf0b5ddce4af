// What the TCP socket's owner does the same on every platform; closing and
// connecting are in the platform files beside this one.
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

}  // namespace qel::ssh
