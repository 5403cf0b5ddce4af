#pragma once

#include <sys/types.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "common/os/child_process.hpp"
#include "rdp/rdp_client.hpp"

namespace qel::rdp {

// What xfreerdp's output has told so far. Only FreeRDP's own log lines count:
// "[HH:MM:SS:mmm] [pid:tid] [LEVEL][tag] - message" from the line's very start
// (after the "Password: " prompt on the first line), with the client's own
// process id. FreeRDP logs strings the server chose (the user name and domain
// of a logon, clipboard format names) and they may hold line breaks: a server
// can put any text at the start of a line, but it cannot see the client's
// process id. Of those lines only the levels, tags and texts below count. The
// client runs with /log-level:ERROR, the gdi logger at INFO and three loggers at
// DEBUG (see kFreeRdpLogFilters), so it prints:
// - "[DEBUG][com.freerdp.core.nego] - Negotiated TLS security" (or NLA):
//   with NLA the server checked the password before the desktop appears; with
//   TLS it shows a desktop first (its own logon screen) and checks the
//   password there;
// - "[INFO][com.freerdp.gdi] - Local framebuffer format …" once the desktop shows;
// - "[DEBUG][com.freerdp.core.info] - LogonInfoV1/V2: …" when the server tells
//   that a user has logged on (its Save Session Info after a logon), and
//   "[DEBUG][com.freerdp.channels.cliprdr.client] - MonitorReady" when the
//   clipboard of the user's session starts (xrdp starts its channel server, and
//   with it the clipboard, only with the user's session);
// - "[ERROR][com.freerdp.crypto] - certificate not trusted, aborting." when the
//   certificate does not match the pin;
// - and, on failure, ERROR lines: "[ERROR][com.freerdp.core] - <function>:
//   freerdp_set_last_error_ex ERRCONNECT_<NAME> [0x…]" names the failure, and
//   the transport's system error tells a network failure.
class FreeRdpOutput {
 public:
  // `client_pid`: the process id of the client whose output this is.
  explicit FreeRdpOutput(pid_t client_pid) : client_pid_(client_pid) {}

  // One line of standard output or error, without its line break.
  void add_line(std::string_view line);

  // The user's session is there: the desktop shows, and where the server
  // checks the password on its own screen, it has told of the logon.
  bool session_up() const { return desktop_shown_ && (!server_logon_ || logged_on_); }
  bool desktop_shown() const { return desktop_shown_; }
  // The server shows a desktop before the login (no NLA) and has not yet told
  // that the user logged on: it may be showing its own logon screen.
  bool awaiting_server_logon() const { return server_logon_ && !logged_on_; }
  bool certificate_refused() const { return certificate_refused_; }
  bool network_error() const { return network_error_; }
  bool has_errors() const { return !last_error_.empty(); }
  bool has_code(std::string_view code) const { return codes_.contains(std::string(code)); }
  // The "ERRCONNECT_…" names seen.
  const std::set<std::string>& codes() const { return codes_; }
  // The message of the last ERROR line, for failures without a known reason.
  const std::string& last_error() const { return last_error_; }

 private:
  pid_t client_pid_;
  bool first_line_ = true;
  bool desktop_shown_ = false;
  bool server_logon_ = false;
  bool logged_on_ = false;
  bool certificate_refused_ = false;
  bool network_error_ = false;
  std::set<std::string> codes_;
  std::string last_error_;
};

// The /log-filters argument's value that makes the client print the lines above.
inline constexpr std::string_view kFreeRdpLogFilters =
    "com.freerdp.gdi:INFO,com.freerdp.core.nego:DEBUG,com.freerdp.core.info:DEBUG,"
    "com.freerdp.channels.cliprdr.client:DEBUG";

// The report when a server that checks the password on its own logon screen
// (no NLA) has not let the user in: the desktop shows its logon screen.
RdpStatus freerdp_logon_not_accepted();

// The client's outcome once it has ended: "ended" or "failed" with a message in
// the user's words. `connected` tells whether "connected" was reported before.
RdpStatus freerdp_outcome(const FreeRdpOutput& output, const std::optional<os::ChildExit>& exit,
                          bool connected);

}  // namespace qel::rdp
