#pragma once

#include "ssh/open_shell.hpp"
#include "ssh/shell_channel.hpp"

namespace qel::ssh {

// The pump's channel over a real libssh2 session in non-blocking mode. Releasing
// it frees the channel, then the session, then closes the socket.
class Libssh2Channel final : public ShellChannel {
 public:
  explicit Libssh2Channel(OpenShell shell);
  ~Libssh2Channel() override;

  long write(const char* data, std::size_t size) override;
  long read(int stream, char* buffer, std::size_t size) override;
  bool eof() override;
  void window_change(std::uint32_t cols, std::uint32_t rows) override;
  void close() override;
  void wait_closed() override;
  std::string error_text(int code) override;

 private:
  OpenShell shell_;
};

}  // namespace qel::ssh
