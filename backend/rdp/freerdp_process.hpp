#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "common/os/fd.hpp"
#include "rdp/rdp_client.hpp"

namespace qel::rdp {

// A started xfreerdp: reads its output pipe until the client has ended, tells
// "connected" on the session's gdi line (or when it still runs after the given
// time without an error), then its outcome, and removes its configuration
// folder once it is gone.
class FreeRdpProcess final : public RdpProcess {
 public:
  FreeRdpProcess(pid_t pid, os::Fd output, std::string config_dir,
                 std::chrono::milliseconds connected_after);
  ~FreeRdpProcess() override;
  void follow(const std::function<void(RdpStatus)>& report) override;

 private:
  pid_t pid_;
  os::Fd output_;
  std::string config_dir_;
  std::chrono::milliseconds connected_after_;
};

}  // namespace qel::rdp
