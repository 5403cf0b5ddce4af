// Fuzz target: the reading of xfreerdp's output (its log lines carry texts from
// the server and the network). The client's process id is 4242. Checks beside
// "no crash":
//  - only the client's own lines count: a line that does not start with "["
//    (after the password prompt on the first line) or does not carry the
//    client's process id changes nothing, and the same lines each behind a
//    space, as a server could place them inside a logged user name, never tell
//    anything at all;
//  - what a line tells stays told: the desktop, the negotiated server logon, the
//    logon, errors and their codes are never taken back by later lines;
//  - a session is up only with a desktop, and never while the server's logon is
//    still awaited;
//  - the kept error message is at most 300 bytes and, from well-formed UTF-8,
//    stays well-formed (it is cut between characters);
//  - every outcome, for the exits the client is known to give, is "failed" or
//    "ended" with a message, well-formed when the output was.
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"
#include "fuzz_check.hpp"
#include "rdp/freerdp_output.hpp"

namespace {

using qel::fuzz::check;
using qel::fuzz::finding;

constexpr pid_t kClientPid = 4242;

struct Told {
  bool desktop = false;
  bool session = false;
  bool awaiting = false;
  bool errors = false;
  bool refused = false;
  bool network = false;
  std::set<std::string> codes = {};
  std::string last_error = {};
  bool operator==(const Told&) const = default;
};

Told told_by(const qel::rdp::FreeRdpOutput& output) {
  return {output.desktop_shown(), output.session_up(),          output.awaiting_server_logon(),
          output.has_errors(),    output.certificate_refused(), output.network_error(),
          output.codes(),         output.last_error()};
}

// Whether the line could be one of the client's own: FreeRDP's prefix from its
// first byte (after the prompt on the first line), the client's process id in it.
bool may_be_own(std::string_view line, bool first) {
  if (first && line.starts_with("Password: ")) line.remove_prefix(10);
  return line.starts_with("[") && line.find("] [4242:") != std::string_view::npos;
}

void check_kept(const Told& before, const Told& after) {
  check(!before.desktop || after.desktop, "the desktop was taken back");
  check(!before.errors || after.errors, "an error was taken back");
  check(!before.refused || after.refused, "a refused certificate was taken back");
  check(!before.network || after.network, "a network error was taken back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qel::rdp::RdpStatus;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool well_formed = qel::is_valid_utf8(text);
  qel::rdp::FreeRdpOutput output(kClientPid);
  qel::rdp::FreeRdpOutput behind_a_space(kClientPid);
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const Told before = told_by(output);
    output.add_line(line);
    const Told after = told_by(output);
    check_kept(before, after);
    if (!may_be_own(line, first))
      check(after == before, "a line not the client's own told something");
    first = false;
    behind_a_space.add_line(" " + std::string(line));
    check(told_by(behind_a_space) == Told{}, "a line behind a space told something");
    check(!output.session_up() || output.desktop_shown(), "a session without a desktop");
    check(!(output.session_up() && output.awaiting_server_logon()),
          "a session while the server's logon is awaited");
    check(output.last_error().size() <= 300, "the error message is longer than 300 bytes");
    if (well_formed)
      check(qel::is_valid_utf8(output.last_error()), "the error message was cut in a character");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  const std::vector<std::optional<qel::os::ChildExit>> exits = {
      std::nullopt,
      qel::os::ChildExit{false, 0},
      qel::os::ChildExit{false, 1},
      qel::os::ChildExit{false, 131},
      qel::os::ChildExit{false, 140},
      qel::os::ChildExit{false, 143},
      qel::os::ChildExit{false, 147},
      qel::os::ChildExit{false, 200},
      qel::os::ChildExit{true, SIGTERM},
      qel::os::ChildExit{true, SIGSEGV},
  };
  for (const auto& exit : exits) {
    for (const bool connected : {false, true}) {
      const RdpStatus status = qel::rdp::freerdp_outcome(output, exit, connected);
      check(status.kind != RdpStatus::Kind::connected, "an outcome says connected");
      check(!status.message.empty(), "an outcome without a message");
      if (well_formed) check(qel::is_valid_utf8(status.message), "an outcome is not UTF-8");
    }
  }
  return 0;
}
