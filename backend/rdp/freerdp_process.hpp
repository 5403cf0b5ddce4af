#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "common/os/fd.hpp"
#include "rdp/rdp_client.hpp"

namespace qel::rdp {

// A started xfreerdp: reads its output pipe until the client has ended, tells
// "connected" once the user's session is up (or when it still runs after
// `connected_after` without an error), then its outcome, and removes its
// configuration folder once it is gone. Where the server checks the password
// on its own logon screen, only the server's word of the logon counts as
// connected; without it `logon_within` after the desktop showed, the login
// counts as refused (told as the last report; the client's window stays, for
// the user to close or to log in there).
class FreeRdpProcess final : public RdpProcess {
 public:
  struct Timing {
    std::chrono::milliseconds connected_after;
    std::chrono::milliseconds logon_within;
  };
  FreeRdpProcess(pid_t pid, os::Fd output, std::string config_dir, Timing timing);
  ~FreeRdpProcess() override;
  void follow(const std::function<void(RdpStatus)>& report) override;

 private:
  pid_t pid_;
  os::Fd output_;
  std::string config_dir_;
  Timing timing_;
};

}  // namespace qel::rdp
