/*
 * A minimal ShellChannel over an opened shell: each call forwards straight to libssh2 on the
 * shell's channel and returns or drops the library's result, keeping no state besides the
 * OpenShell it owns.
 */
#include "ssh/libssh2_pump_channel.hpp"

#include <utility>

#include "ssh/library_error.hpp"

namespace qel::ssh {

Libssh2PumpChannel::Libssh2PumpChannel(OpenShell shell) : shell_(std::move(shell)) {}

Libssh2PumpChannel::~Libssh2PumpChannel() {
  // The channel first; it holds the session, which goes with the last holder.
  shell_.channel.reset();
  shell_.session.reset();
}

long Libssh2PumpChannel::write(const char* data, std::size_t size) {
  // Stream 0 is the channel's standard data; the result is libssh2's byte count or its negative
  // error code, unchanged.
  return static_cast<long>(libssh2_channel_write_ex(shell_.channel->raw(), 0, data, size));
}

long Libssh2PumpChannel::read(int stream, char* buffer, std::size_t size) {
  return static_cast<long>(libssh2_channel_read_ex(shell_.channel->raw(), stream, buffer, size));
}

bool Libssh2PumpChannel::eof() {
  return libssh2_channel_eof(shell_.channel->raw()) == 1;
}

// The sizes are cast to int as libssh2 takes them; the request's result is ignored.
void Libssh2PumpChannel::window_change(std::uint32_t cols, std::uint32_t rows) {
  (void)libssh2_channel_request_pty_size_ex(shell_.channel->raw(), static_cast<int>(cols),
                                            static_cast<int>(rows), 0, 0);
}

void Libssh2PumpChannel::close() {
  (void)libssh2_channel_close(shell_.channel->raw());
}

void Libssh2PumpChannel::wait_closed() {
  (void)libssh2_channel_wait_closed(shell_.channel->raw());
}

std::string Libssh2PumpChannel::error_text(int code) {
  return library_error_text(shell_.session->raw(), code);
}

}  // namespace qel::ssh
