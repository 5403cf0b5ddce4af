/*
 * Drives one libssh2 session in blocking mode over a plain IPv4 TCP socket. The constructor
 * connects, does the handshake, logs in with the password and starts a shell on an 80x24 pty, and
 * it throws on the first step that fails. read_some and write then move bytes on stream 0 of that
 * one channel. The destructor frees the channel, then the session, then closes the socket, and it
 * skips any of them that was never made.
 */
#include "bare_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qel::bench {

BareClient::BareClient(const std::string& host, std::uint16_t port, const std::string& user,
                       const std::string& password) {
  // A function-local static makes libssh2_init run once per process, however many clients the
  // bench builds.
  static const int initialised = libssh2_init(0);
  (void)initialised;
  // The host must be a dotted IPv4 address: the result of inet_pton is not checked, so anything
  // else leaves the address zeroed and connect fails.
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("bare client: connect failed");
  // Blocking mode makes every library call below wait until it is done, so no call here can return
  // the library's would-block code.
  session_ = libssh2_session_init();
  libssh2_session_set_blocking(session_, 1);
  if (libssh2_session_handshake(session_, socket_) != 0)
    throw std::runtime_error("bare client: handshake failed");
  (void)libssh2_hostkey_hash(session_, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (libssh2_userauth_password_ex(session_, user.c_str(), static_cast<unsigned>(user.size()),
                                   password.c_str(), static_cast<unsigned>(password.size()),
                                   nullptr) != 0)
    throw std::runtime_error("bare client: login failed");
  // The channel type is given with its length, 7 for "session", along with a 2 MiB receive window
  // and 32 KiB packets.
  channel_ = libssh2_channel_open_ex(session_, "session", 7, 2 * 1024 * 1024, 32768, nullptr, 0);
  if (channel_ == nullptr) throw std::runtime_error("bare client: channel failed");
  // The lengths 14 and 5 are those of "xterm-256color" and "shell". The empty string and zero
  // length stand for no terminal modes. The size is 80 columns by 24 rows, the same that
  // connect_args asks of the pump.
  if (libssh2_channel_request_pty_ex(channel_, "xterm-256color", 14, "", 0, 80, 24, 0, 0) != 0)
    throw std::runtime_error("bare client: pty failed");
  if (libssh2_channel_process_startup(channel_, "shell", 5, nullptr, 0) != 0)
    throw std::runtime_error("bare client: shell failed");
}

// Frees in reverse order of creation. A constructor that threw runs no destructor, so any handles
// made before the failure stay open.
BareClient::~BareClient() {
  if (channel_ != nullptr) libssh2_channel_free(channel_);
  if (session_ != nullptr) libssh2_session_free(session_);
  if (socket_ >= 0) ::close(socket_);
}

std::string BareClient::read_some(std::chrono::milliseconds limit) {
  // The session timeout applies to every blocking call that follows on this session, writes
  // included, until a later read_some sets it again.
  libssh2_session_set_timeout(session_, static_cast<long>(limit.count()));
  char buffer[32768];
  for (;;) {
    // A read of zero without end of file goes round the loop again.
    const ssize_t n = libssh2_channel_read_ex(channel_, 0, buffer, sizeof buffer);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (n == 0 && libssh2_channel_eof(channel_)) return {};
    // A timeout is answered like end of file, so callers see silence and a closed channel the same
    // way.
    if (n == LIBSSH2_ERROR_TIMEOUT) return {};
    if (n < 0) throw std::runtime_error("bare client: read failed " + std::to_string(n));
  }
}

void BareClient::write(const std::string& bytes) {
  std::size_t done = 0;
  // Loops because one write may take only part of the bytes. A negative code throws, and by then
  // the bytes before it have already gone out.
  while (done < bytes.size()) {
    const ssize_t n =
        libssh2_channel_write_ex(channel_, 0, bytes.data() + done, bytes.size() - done);
    if (n < 0) throw std::runtime_error("bare client: write failed");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace qel::bench
