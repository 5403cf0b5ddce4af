#include "ssh/session_pump.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/base64.hpp"
#include "ssh/library_error.hpp"
#include "ssh/ssh_texts.hpp"
#include "ssh/terminal_size.hpp"

namespace qel::ssh {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool try_again_later(long code) {
  return code == kLibWouldBlock || code == kLibTimedOut;
}

// Without a wake handle a queued command is only seen at the next round, so
// rounds come at least this often (the old fixed pace of the pump).
constexpr std::chrono::milliseconds kPollingFallback{8};
// Input written in the round that ends the session gets this long to be read on
// the server before the close: closing hangs up the remote terminal, and a
// hang-up throws away input that the terminal still holds for the program.
// A few milliseconds were enough on an idle machine but not on a loaded one,
// where the remote program may not be scheduled in time; a tenth of a second
// is still unnoticeable when a session is closed by hand.
constexpr std::chrono::milliseconds kCloseGrace{100};

class SessionPump {
 public:
  SessionPump(SessionThreadState state, RoundWaiter wait)
      : state_(std::move(state)), wait_(std::move(wait)) {}

  void run() {
    if (wait_for_start()) {
      status(texts::kStatusConnected, std::string(texts::kConnectedMessage));
      show_banner();
      pump();
      channel().close();
      channel().wait_closed();
    } else {
      channel().close();
    }
    // Once the page hears "disconnected", commands for this session must fail
    // with "SSH 会话已经结束。" rather than vanish into a queue nobody reads.
    { SessionReceiver gone = std::move(state_.receiver); }
    status(texts::kStatusDisconnected, std::string(texts::kDisconnectedMessage));
    pending_.clear();
    pending_.shrink_to_fit();
    state_.channel.reset();
  }

 private:
  ShellChannel& channel() { return *state_.channel; }

  void window_change(const ResizeCommand& resize) {
    channel().window_change(bounded_cols(resize.cols), bounded_rows(resize.rows));
  }

  // Before the start, keystrokes are dropped (the page has not shown the
  // terminal yet) while size changes take effect at once. False when the
  // session is to end without ever starting.
  bool wait_for_start() {
    for (;;) {
      std::optional<SessionCommand> command = state_.receiver.receive();
      if (!command) return false;
      bool started = false;
      bool closed = false;
      std::visit(Overloaded{[&](StartCommand&) { started = true; }, [](InputCommand&) {},
                            [&](ResizeCommand& r) { window_change(r); },
                            [&](CloseCommand&) { closed = true; }, [](AckCommand&) {}},
                 *command);
      if (started) return true;
      if (closed) return false;
    }
  }

  // Takes every waiting command; stops at a close command (commands behind it
  // are never handled) or when every sender is gone.
  void drain_commands() {
    SessionCommand command;
    for (;;) {
      switch (state_.receiver.try_receive(command)) {
        case SessionReceiver::Poll::empty:
          return;
        case SessionReceiver::Poll::closed:
          stop_ = true;
          return;
        case SessionReceiver::Poll::command:
          break;
      }
      bool close = false;
      std::visit(Overloaded{[](StartCommand&) {}, [&](InputCommand& i) { pending_ += i.bytes; },
                            [&](ResizeCommand& r) { window_change(r); },
                            [&](CloseCommand&) { close = true; },
                            [&](AckCommand& a) { acknowledge(a.bytes); }},
                 command);
      if (close) {
        stop_ = true;
        return;
      }
    }
  }

  // The server's pre-login banner goes out as output read from the channel
  // would: in chunks of at most one read, each counted until acknowledged.
  void show_banner() {
    std::string_view rest = state_.banner;
    while (!rest.empty()) {
      const std::size_t size = std::min(rest.size(), kReadChunk);
      unacknowledged_ += size;
      output(base64_encode(reinterpret_cast<const unsigned char*>(rest.data()), size));
      rest.remove_prefix(size);
    }
    state_.banner = std::string();
  }

  // The page has drawn this much more output; more than it was sent is forgiven.
  void acknowledge(std::uint32_t bytes) {
    unacknowledged_ -= std::min<std::size_t>(bytes, unacknowledged_);
  }

  // One write of all pending input; false on a write failure.
  bool write_pending() {
    write_blocked_ = false;
    wrote_ = false;
    if (pending_.empty()) return true;
    const long written = channel().write(pending_.data(), pending_.size());
    if (try_again_later(written)) {
      write_blocked_ = true;
      return true;
    }
    if (written < 0) {
      status(texts::kStatusError,
             std::string(texts::kWriteFailed) + channel().error_text(static_cast<int>(written)));
      return false;
    }
    // A partial write leaves the rest, in order, for the next round. A write
    // that took nothing waits like one that would block.
    pending_.erase(0, std::min(static_cast<std::size_t>(written), pending_.size()));
    wrote_ = written > 0;
    write_blocked_ = written == 0;
    return true;
  }

  // One read of up to kReadChunk bytes from a stream; false on a read failure.
  // A read that fills the buffer may have left more behind in the library.
  bool read_stream(int stream, bool& filled) {
    if (channel().eof()) return true;
    buffer_.fill(0);
    const long got = channel().read(stream, buffer_.data(), buffer_.size());
    if (try_again_later(got) || got == 0) return true;
    if (got < 0) {
      read_failed(got);
      return false;
    }
    const auto size = std::min(static_cast<std::size_t>(got), buffer_.size());
    filled = filled || size == buffer_.size();
    unacknowledged_ += size;
    output(base64_encode(reinterpret_cast<const unsigned char*>(buffer_.data()), size));
    return true;
  }

  void read_failed(long code) {
    status(texts::kStatusError,
           std::string(texts::kReadFailed) + channel().error_text(static_cast<int>(code)));
  }

  // Output is read while the page keeps up with it, and whenever the socket
  // reported a failure: the read then says what went wrong.
  bool reading() const { return unacknowledged_ <= kUnacknowledgedLimit || link_failed_; }

  // A close command or a closed queue still lets the current round finish:
  // input taken before it gets its last write and output read then is delivered.
  void pump() {
    for (;;) {
      if (stop_ || channel().eof()) return;
      drain_commands();
      if (!write_pending()) return;
      bool filled = false;
      if (reading()) {
        if (!read_stream(0, filled)) return;
        if (!read_stream(1, filled)) return;
      }
      link_failed_ = false;
      std::chrono::milliseconds keepalive_due{0};
      if (const long code = channel().maintain(keepalive_due); code < 0) {
        // A keepalive that cannot be sent means the connection carrying the
        // output has failed.
        read_failed(code);
        return;
      }
      if (stop_) {
        if (wrote_) std::this_thread::sleep_for(kCloseGrace);
        return;
      }
      if (work_waiting(filled)) continue;
      wait(keepalive_due);
    }
  }

  // Work that needs no waiting for: input that can go on (a partial write),
  // output the library already holds, the server's end of file.
  bool work_waiting(bool filled) {
    if (!pending_.empty() && !write_blocked_) return true;
    if (reading() && (filled || channel().output_buffered())) return true;
    return channel().eof();
  }

  // Sleeps until a command is queued, the socket has what the round needs, or
  // the next keepalive is due.
  void wait(std::chrono::milliseconds keepalive_due) {
    const BlockDirections blocked = channel().blocked_on();
    WaitPlan plan;
    // A half-sent packet comes first: until it is out no read is possible, so
    // data arriving meanwhile must not wake the thread.
    plan.socket_writable = blocked.outbound;
    plan.socket_readable =
        !blocked.outbound && (reading() || (!pending_.empty() && write_blocked_));
    plan.limit = keepalive_due;
    WaitOutcome outcome;
    if (wait_) {
      outcome = wait_(plan);
    } else {
      if (state_.receiver.wake_handle() < 0) plan.limit = std::min(keepalive_due, kPollingFallback);
      outcome = wait_for_work(state_.receiver.wake_handle(), channel().socket(), plan);
      state_.receiver.clear_wake();
    }
    link_failed_ = outcome.link_failed;
  }

  void status(std::string_view word, std::string message) {
    state_.events->emit(texts::kStatusEvent, {{"session_id", state_.session_id},
                                              {"status", std::string(word)},
                                              {"message", std::move(message)}});
  }

  void output(std::string data) {
    // Built by moves: a braced list would copy every 11 KB payload once more.
    std::vector<EventField> payload;
    payload.reserve(2);
    payload.emplace_back("session_id", state_.session_id);
    payload.emplace_back("data", std::move(data));
    state_.events->emit(texts::kOutputEvent, std::move(payload));
  }

  SessionThreadState state_;
  RoundWaiter wait_;
  std::string pending_;
  bool stop_ = false;
  // The last write answered "try again later": wait before offering it again.
  bool write_blocked_ = false;
  // The last write took bytes.
  bool wrote_ = false;
  // Output bytes sent to the page and not yet acknowledged.
  std::size_t unacknowledged_ = 0;
  bool link_failed_ = false;
  std::array<char, kReadChunk> buffer_{};
};

}  // namespace

void run_session(SessionThreadState state, RoundWaiter wait) {
  SessionPump(std::move(state), std::move(wait)).run();
}

}  // namespace qel::ssh
