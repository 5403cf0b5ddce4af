#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rdp/rdp_client.hpp"

namespace qel::test {

// A Remote Desktop client for fault injection: it records each start with the
// login it was handed, and its processes run until the test ends them.
class FakeRdpClient final : public rdp::RdpClient {
 public:
  struct Start {
    std::string address;
    bool fullscreen;
    std::string user;
    std::string password;
  };

  rdp::RdpStart start(rdp::RdpLogin login) override;

  // The next starts fail with this.
  void fail_with(std::optional<rdp::RdpStartFailure> failure);
  // Ends every running process; their waiting threads go on.
  void end_all();
  std::vector<Start> starts() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
  };
  class Process;

  mutable std::mutex mutex_;
  std::vector<Start> starts_;
  std::optional<rdp::RdpStartFailure> failure_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace qel::test
