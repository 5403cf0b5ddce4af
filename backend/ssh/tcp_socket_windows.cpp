// The shared TCP connect, worded in the SSH texts, with blocking I/O limits,
// over Windows Sockets.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first: mstcpip.h needs its types.
#include <mstcpip.h>

#include <algorithm>

#include "common/os/system_error.hpp"
#include "common/os/tcp_connect.hpp"
#include "ssh/ssh_texts.hpp"
#include "ssh/tcp_socket.hpp"

// Socket options of Windows 10 that mingw-w64's headers do not name yet (the
// values of the Windows SDK's ws2ipdef.h).
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif

namespace qel::ssh {

void TcpSocket::close() noexcept {
  if (socket_ != LIBSSH2_INVALID_SOCKET) {
    ::closesocket(socket_);
    socket_ = LIBSSH2_INVALID_SOCKET;
  }
}

namespace {

Error connect_error(std::string_view detail) {
  return fail(std::string(texts::kConnectFailed) + std::string(detail));
}

template <class T>
void set_option(SOCKET socket, int level, int name, T value) {
  (void)::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// Keepalive probes and a bound on retransmissions, so that a server that
// vanished without a word (cable, suspend, firewall) ends the session instead
// of leaving it "connected" for ever. Windows probes an idle connection after
// `keepalive_idle`, every `keepalive_interval`; TCP_MAXRT gives up on data
// unacknowledged for `unanswered` (the Linux TCP_USER_TIMEOUT). Failures are
// ignored: the session works without them.
void watch_for_dead_peer(SOCKET socket, const TcpLimits& limits) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(limits.keepalive_idle).count());
  values.keepaliveinterval = static_cast<ULONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(limits.keepalive_interval).count());
  DWORD returned = 0;
  (void)::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                   nullptr, nullptr);
  const DWORD probes = static_cast<DWORD>(
      std::max<long long>(1, (limits.unanswered - limits.keepalive_idle).count() /
                                 std::max<long long>(1, limits.keepalive_interval.count())));
  set_option(socket, IPPROTO_TCP, TCP_KEEPCNT, probes);
  set_option(socket, IPPROTO_TCP, TCP_MAXRT, static_cast<DWORD>(limits.unanswered.count()));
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
  TcpSocket socket(static_cast<SOCKET>(static_cast<unsigned>(connection.socket.release())));
  const SOCKET raw = socket.native();
  u_long blocking = 0;
  (void)::ioctlsocket(raw, FIONBIO, &blocking);
  // Failing to set a timeout is not worth failing the connection for.
  const DWORD io = static_cast<DWORD>(limits.io.count());
  set_option(raw, SOL_SOCKET, SO_RCVTIMEO, io);
  set_option(raw, SOL_SOCKET, SO_SNDTIMEO, io);
  watch_for_dead_peer(raw, limits);
  // Keystrokes are small packets that must leave at once, not wait for the
  // acknowledgement of the one before (Nagle's algorithm).
  set_option(raw, IPPROTO_TCP, TCP_NODELAY, BOOL{TRUE});
  return socket;
}

}  // namespace qel::ssh
