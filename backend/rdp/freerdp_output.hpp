#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "common/os/child_process.hpp"
#include "rdp/rdp_client.hpp"

namespace qel::rdp {

// What xfreerdp's output has told so far. The client runs with
// /log-level:ERROR and the gdi logger at INFO, so a good session prints one
// "[INFO][com.freerdp.gdi] - Local framebuffer format …" line once the session
// is up, and a failing one its ERROR lines with the "ERRCONNECT_…" name of the
// failure.
class FreeRdpOutput {
 public:
  // One line of standard output or error, without its line break.
  void add_line(std::string_view line);

  bool session_up() const { return session_up_; }
  bool certificate_refused() const { return certificate_refused_; }
  bool network_error() const { return network_error_; }
  bool has_errors() const { return !last_error_.empty(); }
  bool has_code(std::string_view code) const { return codes_.contains(std::string(code)); }
  // The message of the last ERROR line, for failures without a known reason.
  const std::string& last_error() const { return last_error_; }

 private:
  bool session_up_ = false;
  bool certificate_refused_ = false;
  bool network_error_ = false;
  std::set<std::string> codes_;  // "ERRCONNECT_…" names seen
  std::string last_error_;
};

// The client's outcome once it has ended: "ended" or "failed" with a message in
// the user's words. `connected` tells whether "connected" was reported before.
RdpStatus freerdp_outcome(const FreeRdpOutput& output, const std::optional<os::ChildExit>& exit,
                          bool connected);

}  // namespace qel::rdp
