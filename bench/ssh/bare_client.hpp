#pragma once

// The yardstick: a plain blocking libssh2 client doing the same steps as the
// product's connect (password login, "xterm-256color" pty, login shell) and then
// reading and writing as fast as the library allows, without any pump.
#include <libssh2.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace qel::bench {

class BareClient {
 public:
  BareClient(const std::string& host, std::uint16_t port, const std::string& user,
             const std::string& password);
  ~BareClient();
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  // Blocking read of stream 0; empty at end of file. Times out after `limit`.
  std::string read_some(std::chrono::milliseconds limit = std::chrono::seconds(30));
  void write(const std::string& bytes);

 private:
  int socket_ = -1;
  LIBSSH2_SESSION* session_ = nullptr;
  LIBSSH2_CHANNEL* channel_ = nullptr;
};

}  // namespace qel::bench
