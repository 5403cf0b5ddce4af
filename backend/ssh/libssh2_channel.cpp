#include "ssh/libssh2_channel.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/os/system_error.hpp"
#include "ssh/library_error.hpp"
#include "ssh/socket_io.hpp"

namespace qel::ssh {

namespace {

constexpr int kAskNoReply = 0;

}  // namespace

Libssh2Channel::Libssh2Channel(OpenShell shell)
    : shell_(std::move(shell)), next_keepalive_(std::chrono::steady_clock::now()) {
  LIBSSH2_SESSION* raw = session();
  *libssh2_session_abstract(raw) = &link_;
  libssh2_session_callback_set2(raw, LIBSSH2_CALLBACK_SEND,
                                reinterpret_cast<libssh2_cb_generic*>(&send_on_socket));
  libssh2_session_callback_set2(raw, LIBSSH2_CALLBACK_RECV,
                                reinterpret_cast<libssh2_cb_generic*>(&receive_on_socket));
  // Keepalives ask for no reply: libssh2 would queue every reply for a reader
  // that never comes. Sending is what matters: unacknowledged data makes the
  // system give up on a dead peer (the socket's user time-out).
  libssh2_keepalive_config(raw, kAskNoReply, kKeepaliveSeconds);
}

Libssh2Channel::~Libssh2Channel() {
  // The channel first; it holds the session, which goes with the last holder.
  shell_.channel.reset();
  shell_.session.reset();
}

void Libssh2Channel::note_sender(HalfSent call) {
  const bool stuck =
      (libssh2_session_block_directions(session()) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
  if (stuck) {
    half_sent_ = call;
  } else if (half_sent_ == call) {
    half_sent_ = HalfSent::nothing;
  }
}

bool Libssh2Channel::settle() {
  switch (half_sent_) {
    case HalfSent::nothing:
      break;
    case HalfSent::write:
      // Only the write itself can finish its packet; the pump repeats it.
      return false;
    case HalfSent::read: {
      // A read of nothing finishes the window adjustment or reply it started,
      // and takes nothing off the channel.
      char none = 0;
      (void)libssh2_channel_read_ex(channel(), 0, &none, 0);
      note_sender(HalfSent::read);
      break;
    }
    case HalfSent::window_change:
      (void)libssh2_channel_request_pty_size_ex(channel(),
                                                static_cast<int>(last_window_change_.first),
                                                static_cast<int>(last_window_change_.second), 0, 0);
      note_sender(HalfSent::window_change);
      break;
    case HalfSent::keepalive:
      // Only maintain() can finish it (see there).
      return false;
  }
  if (half_sent_ != HalfSent::nothing) return false;
  if (held_window_change_) {
    const auto [cols, rows] = *held_window_change_;
    held_window_change_.reset();
    return send_window_change(cols, rows);
  }
  return true;
}

long Libssh2Channel::write(const char* data, std::size_t size) {
  if (half_sent_ != HalfSent::write) {
    if (!settle()) return LIBSSH2_ERROR_EAGAIN;
    staged_size_ = std::min(size, staged_.size());
    std::memcpy(staged_.data(), data, staged_size_);
  }
  const long written =
      static_cast<long>(libssh2_channel_write_ex(channel(), 0, staged_.data(), staged_size_));
  if (written == LIBSSH2_ERROR_EAGAIN) {
    note_sender(HalfSent::write);
  } else if (half_sent_ == HalfSent::write) {
    half_sent_ = HalfSent::nothing;
  }
  return written;
}

long Libssh2Channel::read(int stream, char* buffer, std::size_t size) {
  if (half_sent_ != HalfSent::read && !settle()) return LIBSSH2_ERROR_EAGAIN;
  const long got = static_cast<long>(libssh2_channel_read_ex(channel(), stream, buffer, size));
  // Data can come back while the reply that the read started is still half sent.
  note_sender(HalfSent::read);
  return got;
}

bool Libssh2Channel::eof() {
  return libssh2_channel_eof(channel()) == 1;
}

void Libssh2Channel::window_change(std::uint32_t cols, std::uint32_t rows) {
  if (half_sent_ != HalfSent::nothing) {
    // Only the latest size matters once the way is clear.
    held_window_change_.emplace(cols, rows);
    return;
  }
  (void)send_window_change(cols, rows);
}

bool Libssh2Channel::send_window_change(std::uint32_t cols, std::uint32_t rows) {
  last_window_change_ = {cols, rows};
  // The wire carries 32-bit sizes; libssh2 takes them as int and sends the bits.
  (void)libssh2_channel_request_pty_size_ex(channel(), static_cast<int>(cols),
                                            static_cast<int>(rows), 0, 0);
  note_sender(HalfSent::window_change);
  return half_sent_ == HalfSent::nothing;
}

void Libssh2Channel::close() {
  (void)libssh2_channel_close(channel());
}

void Libssh2Channel::wait_closed() {
  (void)libssh2_channel_wait_closed(channel());
}

std::string Libssh2Channel::error_text(int code) {
  std::string text = library_error_text(session(), code);
  if (link_.error != 0) text += ": " + os::system_error_text(link_.error);
  return text;
}

int Libssh2Channel::socket() const {
  return shell_.session->socket();
}

BlockDirections Libssh2Channel::blocked_on() {
  const int directions = libssh2_session_block_directions(session());
  // A half-sent keepalive waits for the time of the next one, not for room on
  // the socket (see maintain()).
  const bool outbound =
      half_sent_ != HalfSent::keepalive &&
      ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0 || half_sent_ != HalfSent::nothing);
  return {(directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0, outbound};
}

bool Libssh2Channel::output_buffered() {
  // Any data of the channel, standard output or extended, already in the
  // library's queue (a plain look at the queue, nothing is sent or read).
  return libssh2_poll_channel_read(channel(), 1) == 1;
}

long Libssh2Channel::maintain(std::chrono::milliseconds& next) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // A window adjustment or reply that a read left half sent is finished here
  // even while the pump holds its reads back, and so is a held window change.
  (void)settle();
  const auto now = std::chrono::steady_clock::now();
  const milliseconds interval(kKeepaliveSeconds * 1000L);
  if (now < next_keepalive_) {
    next = duration_cast<milliseconds>(next_keepalive_ - now) + milliseconds(1);
    return 0;
  }
  const bool busy = half_sent_ == HalfSent::nothing ? !socket_can_take_more(socket())
                                                    : half_sent_ != HalfSent::keepalive;
  if (busy) {
    // The connection is busy sending: data already waiting for the server's
    // acknowledgement makes the system notice a dead peer; a keepalive adds
    // nothing, and one half sent would hold up every other packet.
    next_keepalive_ = now + interval;
    next = interval;
    return 0;
  }
  // libssh2 builds a keepalive on its own stack and sends one only when it is
  // due, so a half-sent one (never expected: keepalives go out only when the
  // socket has room for the whole small packet) is finished by the next due
  // call, made from here at the same depth; a failure then ends the session
  // rather than leaving every other packet held up.
  int seconds = 0;
  const int rc = libssh2_keepalive_send(session(), &seconds);
  if (rc < 0) return rc;
  note_sender(HalfSent::keepalive);
  next = seconds > 0 ? milliseconds(seconds * 1000L) : interval;
  next_keepalive_ = now + next;
  return 0;
}

}  // namespace qel::ssh
