#include "ssh/libssh2_channel.hpp"

#include <utility>

#include "ssh/library_error.hpp"

namespace qel::ssh {

Libssh2Channel::Libssh2Channel(OpenShell shell) : shell_(std::move(shell)) {}

Libssh2Channel::~Libssh2Channel() {
  // The channel first; it holds the session, which goes with the last holder.
  shell_.channel.reset();
  shell_.session.reset();
}

long Libssh2Channel::write(const char* data, std::size_t size) {
  return static_cast<long>(libssh2_channel_write_ex(shell_.channel->raw(), 0, data, size));
}

long Libssh2Channel::read(int stream, char* buffer, std::size_t size) {
  return static_cast<long>(libssh2_channel_read_ex(shell_.channel->raw(), stream, buffer, size));
}

bool Libssh2Channel::eof() {
  return libssh2_channel_eof(shell_.channel->raw()) == 1;
}

void Libssh2Channel::window_change(std::uint32_t cols, std::uint32_t rows) {
  (void)libssh2_channel_request_pty_size_ex(shell_.channel->raw(), static_cast<int>(cols),
                                            static_cast<int>(rows), 0, 0);
}

void Libssh2Channel::close() {
  (void)libssh2_channel_close(shell_.channel->raw());
}

void Libssh2Channel::wait_closed() {
  (void)libssh2_channel_wait_closed(shell_.channel->raw());
}

std::string Libssh2Channel::error_text(int code) {
  return library_error_text(shell_.session->raw(), code);
}

}  // namespace qel::ssh
