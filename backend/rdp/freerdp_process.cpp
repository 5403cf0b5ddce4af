#include "rdp/freerdp_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "rdp/freerdp_output.hpp"

namespace qel::rdp {

namespace {

using Clock = std::chrono::steady_clock;

// A line longer than this (a backtrace, a certificate dump) is cut into pieces.
constexpr std::size_t kMaxLine = 4096;
// How often the follower looks whether the client ended while something else
// still holds the pipe open.
constexpr int kCheckEveryMs = 500;

// Splits what was read into lines and hands complete ones on.
class LineSplitter {
 public:
  explicit LineSplitter(FreeRdpOutput& output) : output_(output) {}
  void add(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        flush();
      } else {
        pending_ += data[i];
        if (pending_.size() >= kMaxLine) flush();
      }
    }
  }
  void flush() {
    if (!pending_.empty()) output_.add_line(pending_);
    pending_.clear();
  }

 private:
  FreeRdpOutput& output_;
  std::string pending_;
};

}  // namespace

FreeRdpProcess::FreeRdpProcess(pid_t pid, os::Fd output, std::string config_dir, Timing timing)
    : pid_(pid), output_(std::move(output)), config_dir_(std::move(config_dir)), timing_(timing) {}

FreeRdpProcess::~FreeRdpProcess() {
  std::error_code ignored;
  if (!config_dir_.empty()) std::filesystem::remove_all(config_dir_, ignored);
}

void FreeRdpProcess::follow(const std::function<void(RdpStatus)>& report) {
  FreeRdpOutput output(pid_);
  LineSplitter lines(output);
  bool connected = false;
  // A refused logon on the server's own screen is told while the client still
  // runs; nothing is told after it.
  bool told_last = false;
  auto tell_connected = [&] {
    if (connected || told_last) return;
    connected = true;
    report({RdpStatus::Kind::connected, "远程桌面已连接。"});
  };
  const auto connected_by_time = Clock::now() + timing_.connected_after;
  std::optional<Clock::time_point> logon_by;
  const int flags = ::fcntl(output_.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(output_.get(), F_SETFL, flags | O_NONBLOCK);

  std::optional<os::ChildExit> exit;
  bool ended = false;
  char buffer[4096];
  while (!ended) {
    pollfd p{output_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, kCheckEveryMs);
    bool closed = false;
    if (ready > 0) {
      // Everything there is now; an end of file means the client closed its
      // streams, which it does when it ends.
      for (;;) {
        const ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
        if (n > 0) {
          lines.add(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed = true;
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      if (output.session_up()) tell_connected();
      if (!logon_by && output.desktop_shown() && output.awaiting_server_logon())
        logon_by = Clock::now() + timing_.logon_within;
    }
    if (closed) {
      lines.flush();
      exit = os::wait_child(pid_);
      ended = true;
    } else if (const os::ChildPoll polled = os::poll_child(pid_); polled.exit || polled.failed) {
      // Ended while another process still holds the pipe: take what is there.
      for (ssize_t n; (n = ::read(output_.get(), buffer, sizeof buffer)) > 0;)
        lines.add(buffer, static_cast<std::size_t>(n));
      lines.flush();
      exit = polled.exit;
      ended = true;
    } else if (output.awaiting_server_logon()) {
      // Only the server's word of the logon tells connected here: its logon
      // screen is a desktop too.
      if (!connected && !told_last && logon_by && Clock::now() >= *logon_by) {
        told_last = true;
        report(freerdp_logon_not_accepted());
      }
    } else if (!connected && !output.has_errors() && Clock::now() >= connected_by_time) {
      tell_connected();
    }
  }
  output_.reset();
  if (output.session_up()) tell_connected();
  if (!told_last) report(freerdp_outcome(output, exit, connected));
  std::error_code ignored;
  std::filesystem::remove_all(config_dir_, ignored);
  config_dir_.clear();
}

}  // namespace qel::rdp
