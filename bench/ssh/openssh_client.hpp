#pragma once

// OpenSSH's own client as a second yardstick: `ssh -tt` with its standard input
// and output on pipes, the password handed over by an askpass helper that reads
// it from the environment given to this child only.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace qel::bench {

class OpenSshClient {
 public:
  OpenSshClient(std::uint16_t port, const std::string& user, const std::string& password,
                const std::string& askpass_script);
  ~OpenSshClient();
  OpenSshClient(const OpenSshClient&) = delete;
  OpenSshClient& operator=(const OpenSshClient&) = delete;

  // Whatever arrives next on its standard output; empty at end or after `limit`.
  std::string read_some(std::chrono::milliseconds limit = std::chrono::seconds(30));
  void write(const std::string& bytes);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

// Writes the askpass helper into `dir` and answers its path.
std::string write_askpass_script(const std::string& dir);

}  // namespace qel::bench
