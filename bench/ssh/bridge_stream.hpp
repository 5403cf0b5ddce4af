#pragma once

// qel-bridge as a client that only wants the output bytes, as fast as they come:
// requests written as lines, answers parsed as JSON, but ssh-output lines only
// cut open where their Base64 data is, so that the client's own JSON work does
// not cap what is measured.
#include <sys/types.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qel::bench {

class BridgeStream {
 public:
  explicit BridgeStream(const std::string& bridge_binary, std::vector<std::string> extra_env = {});
  ~BridgeStream();
  BridgeStream(const BridgeStream&) = delete;
  BridgeStream& operator=(const BridgeStream&) = delete;

  // Sends a request without waiting for its answer (which next_output skips).
  void send(const std::string& cmd, const nlohmann::json& args);
  // Sends a request and waits for its answer (other lines until then are dropped).
  nlohmann::json call(const std::string& cmd, const nlohmann::json& args,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

  struct Output {
    std::string bytes;   // decoded
    bool ended = false;  // the session announced "disconnected"
  };
  // The next ssh-output event's bytes, or the end of the session; nothing after `limit`.
  std::optional<Output> next_output(std::chrono::milliseconds limit);

  pid_t pid() const { return pid_; }

 private:
  std::optional<std::string> next_line(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int next_id_ = 1;
  std::string buffer_;
  std::size_t start_ = 0;
};

}  // namespace qel::bench
