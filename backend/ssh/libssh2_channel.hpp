#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "ssh/open_shell.hpp"
#include "ssh/shell_channel.hpp"

namespace qel::ssh {

// Seconds between SSH keepalives of an open session. Together with the socket's
// TCP keepalive and user time-out (tcp_socket.hpp) a server that vanished is
// noticed within about 35 seconds, while an idle healthy session costs one small
// packet per interval.
inline constexpr int kKeepaliveSeconds = 10;

// The pump's channel over a real libssh2 session in non-blocking mode. Releasing
// it frees the channel, then the session, then closes the socket.
//
// It keeps libssh2's rule for non-blocking sends: a call that answered "would
// block" after it had sent part of a packet must be repeated, with the same
// arguments, before any other call sends anything on the session. The library
// keeps one outgoing packet at a time; another packet in between is refused
// (LIBSSH2_ERROR_BAD_USE), and a read can need to send (a window adjustment, a
// reply to the server), so a read made while a write is half sent kills the
// session. Until the half-sent packet is out, the calls that did not start it
// either finish it themselves where libssh2 allows (a read, a window change) or
// wait: reads answer "would block", window changes are held and sent later.
class Libssh2Channel final : public ShellChannel {
 public:
  explicit Libssh2Channel(OpenShell shell);
  ~Libssh2Channel() override;
  Libssh2Channel(const Libssh2Channel&) = delete;
  Libssh2Channel& operator=(const Libssh2Channel&) = delete;

  long write(const char* data, std::size_t size) override;
  long read(int stream, char* buffer, std::size_t size) override;
  bool eof() override;
  void window_change(std::uint32_t cols, std::uint32_t rows) override;
  void close() override;
  void wait_closed() override;
  std::string error_text(int code) override;

  int socket() const override;
  BlockDirections blocked_on() override;
  bool output_buffered() override;
  long maintain(std::chrono::milliseconds& next) override;

  // The most libssh2 sends of a write in one packet.
  static constexpr std::size_t kWriteLimit = 32700;

  // The socket error that broke the connection, recorded by the session's own
  // send and receive functions (0 while there is none).
  struct LinkState {
    int error = 0;
  };

 private:
  enum class HalfSent { nothing, write, read, window_change, keepalive };

  LIBSSH2_SESSION* session() const { return shell_.session->raw(); }
  LIBSSH2_CHANNEL* channel() const { return shell_.channel->raw(); }
  // After a call that may have sent: who, if anyone, left a packet half sent.
  void note_sender(HalfSent call);
  // Finishes a packet that another call left half sent, where that is possible
  // here, then sends a held window change. True when nothing is half sent.
  bool settle();
  bool send_window_change(std::uint32_t cols, std::uint32_t rows);

  LinkState link_;
  OpenShell shell_;
  HalfSent half_sent_ = HalfSent::nothing;
  // The bytes of the write in progress: a repeated write passes the very same
  // buffer and length, whatever the caller's buffer has become meanwhile.
  std::array<char, kWriteLimit> staged_{};
  std::size_t staged_size_ = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> held_window_change_;
  std::pair<std::uint32_t, std::uint32_t> last_window_change_{0, 0};
  std::chrono::steady_clock::time_point next_keepalive_;
};

}  // namespace qel::ssh
