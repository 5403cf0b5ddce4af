#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qel::ssh {

// Orders for one session thread.
struct StartCommand {};
struct InputCommand {
  std::string bytes;  // written to the shell unchanged
};
struct ResizeCommand {
  std::uint32_t cols;
  std::uint32_t rows;
};
struct CloseCommand {};
// The page has drawn this many more output bytes (decoded ssh-output data).
struct AckCommand {
  std::uint32_t bytes;
};
using SessionCommand =
    std::variant<StartCommand, InputCommand, ResizeCommand, CloseCommand, AckCommand>;

namespace detail {
struct QueueCore;
}

// A sending end. Copies share the channel; the receiver sees the channel closed
// (after taking what is still queued) once the last sending end is released.
class SessionSender {
 public:
  SessionSender(const SessionSender& other);
  SessionSender& operator=(const SessionSender& other);
  SessionSender(SessionSender&& other) noexcept;
  SessionSender& operator=(SessionSender&& other) noexcept;
  ~SessionSender();

  // Never waits; wakes a receiver that waits on its wake handle. False when the
  // receiving end is gone; the command is dropped.
  bool send(SessionCommand command) const;

 private:
  friend std::pair<SessionSender, class SessionReceiver> make_session_queue();
  explicit SessionSender(std::shared_ptr<detail::QueueCore> core);
  void release() noexcept;
  std::shared_ptr<detail::QueueCore> core_;
};

// The one receiving end, owned by the session thread.
class SessionReceiver {
 public:
  SessionReceiver(SessionReceiver&&) noexcept;
  SessionReceiver& operator=(SessionReceiver&&) noexcept;
  SessionReceiver(const SessionReceiver&) = delete;
  SessionReceiver& operator=(const SessionReceiver&) = delete;
  ~SessionReceiver();

  // Blocks until a command arrives; nothing once the channel is closed and empty.
  std::optional<SessionCommand> receive();

  enum class Poll { command, empty, closed };
  // Never waits.
  Poll try_receive(SessionCommand& out);

  // A descriptor that polls readable once a command has been queued or the last
  // sending end has gone (-1 if the system gave none). Lower it with
  // clear_wake() before taking commands with try_receive() until the channel is
  // empty: commands queued while it is up do not raise it again.
  int wake_handle() const;
  void clear_wake();

 private:
  friend std::pair<SessionSender, SessionReceiver> make_session_queue();
  explicit SessionReceiver(std::shared_ptr<detail::QueueCore> core);
  std::shared_ptr<detail::QueueCore> core_;
};

// An unbounded first-in first-out channel: one receiver, any number of senders.
std::pair<SessionSender, SessionReceiver> make_session_queue();

}  // namespace qel::ssh
