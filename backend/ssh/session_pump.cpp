#include "ssh/session_pump.hpp"

#include <algorithm>
#include <array>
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

class SessionPump {
 public:
  SessionPump(SessionThreadState state, PumpPace pace)
      : state_(std::move(state)), pace_(std::move(pace)) {}

  void run() {
    if (wait_for_start()) {
      status(texts::kStatusConnected, std::string(texts::kConnectedMessage));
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
                            [&](CloseCommand&) { closed = true; }},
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
                            [&](CloseCommand&) { close = true; }},
                 command);
      if (close) {
        stop_ = true;
        return;
      }
    }
  }

  // One write of all pending input; false on a write failure.
  bool write_pending() {
    if (pending_.empty()) return true;
    const long written = channel().write(pending_.data(), pending_.size());
    if (try_again_later(written)) return true;
    if (written < 0) {
      status(texts::kStatusError,
             std::string(texts::kWriteFailed) + channel().error_text(static_cast<int>(written)));
      return false;
    }
    // A partial write leaves the rest, in order, for the next round.
    pending_.erase(0, std::min(static_cast<std::size_t>(written), pending_.size()));
    return true;
  }

  // One read of up to kReadChunk bytes from a stream; false on a read failure.
  bool read_stream(int stream) {
    if (channel().eof()) return true;
    buffer_.fill(0);
    const long got = channel().read(stream, buffer_.data(), buffer_.size());
    if (try_again_later(got) || got == 0) return true;
    if (got < 0) {
      status(texts::kStatusError,
             std::string(texts::kReadFailed) + channel().error_text(static_cast<int>(got)));
      return false;
    }
    const auto size = std::min(static_cast<std::size_t>(got), buffer_.size());
    output(base64_encode(reinterpret_cast<const unsigned char*>(buffer_.data()), size));
    return true;
  }

  // A close command or a closed queue still lets the current round finish:
  // input taken before it gets its last write and output read then is delivered.
  void pump() {
    for (;;) {
      if (stop_ || channel().eof()) return;
      drain_commands();
      if (!write_pending()) return;
      if (!read_stream(0)) return;
      if (!read_stream(1)) return;
      sleep(pace_.pause);
    }
  }

  void sleep(std::chrono::milliseconds pause) {
    if (pace_.sleep) {
      pace_.sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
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
  PumpPace pace_;
  std::string pending_;
  bool stop_ = false;
  std::array<char, kReadChunk> buffer_{};
};

}  // namespace

void run_session(SessionThreadState state, PumpPace pace) {
  SessionPump(std::move(state), std::move(pace)).run();
}

}  // namespace qel::ssh
