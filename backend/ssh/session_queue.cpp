/*
 * A command queue with many senders and one receiver: copies of SessionSender push commands into a
 * shared QueueCore under one mutex, and the SessionReceiver takes them either by blocking on the
 * condition variable (receive) or by polling (try_receive) next to a wait on the wake signal's
 * native handle. The core counts live senders, and once none are left a drained queue reads as
 * closed. When the receiver is destroyed or overwritten, sends fail and queued commands are
 * dropped. After clear_wake the receiver must take every queued command, since only one raise
 * follows each lowering.
 */
#include "ssh/session_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "ssh/wake_signal.hpp"

namespace qel::ssh {

namespace detail {
struct QueueCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<SessionCommand> queue;
  // Live senders; zero with an empty queue means closed.
  std::size_t senders = 0;
  bool receiver_alive = true;
  // Raised by the first command (or the closing) after the receiver lowered it:
  // the receiver takes every queued command after lowering it, so one raise per
  // lowering is enough, and a flood of commands costs one system call, not one
  // each.
  WakeSignal wake;
  bool wake_raised = false;

  void raise_wake() {
    if (wake_raised) return;
    wake_raised = true;
    wake.raise();
  }
};
}  // namespace detail

SessionSender::SessionSender(std::shared_ptr<detail::QueueCore> core) : core_(std::move(core)) {
  std::lock_guard lock(core_->mutex);
  ++core_->senders;
}

SessionSender::SessionSender(const SessionSender& other) : core_(other.core_) {
  if (core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
}

// The copy adds its count before the move releases ours, so assigning a sender that shares this
// core never drops the count to zero on the way.
SessionSender& SessionSender::operator=(const SessionSender& other) {
  if (this != &other) {
    SessionSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// A moved-from sender holds no core, so its release and destructor do nothing.
SessionSender::SessionSender(SessionSender&& other) noexcept : core_(std::move(other.core_)) {}

SessionSender& SessionSender::operator=(SessionSender&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
  }
  return *this;
}

SessionSender::~SessionSender() {
  release();
}

void SessionSender::release() noexcept {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    // The last sender leaving wakes a blocked receive and an outside wait alike, so the receiver
    // sees the close.
    if (--core_->senders == 0) {
      core_->ready.notify_all();
      core_->raise_wake();
    }
  }
  core_.reset();
}

bool SessionSender::send(SessionCommand command) const {
  if (!core_) return false;
  std::lock_guard lock(core_->mutex);
  // Once the receiver is gone, the command is dropped and the caller sees false.
  if (!core_->receiver_alive) return false;
  core_->queue.push_back(std::move(command));
  core_->ready.notify_one();
  core_->raise_wake();
  return true;
}

SessionReceiver::SessionReceiver(std::shared_ptr<detail::QueueCore> core)
    : core_(std::move(core)) {}

SessionReceiver::SessionReceiver(SessionReceiver&& other) noexcept = default;

// Overwriting a receiver ends the old queue exactly as destroying it would.
SessionReceiver& SessionReceiver::operator=(SessionReceiver&& other) noexcept {
  if (this != &other) {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      core_->queue.clear();
    }
    core_ = std::move(other.core_);
  }
  return *this;
}

SessionReceiver::~SessionReceiver() {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  core_->receiver_alive = false;
  core_->queue.clear();
}

std::optional<SessionCommand> SessionReceiver::receive() {
  std::unique_lock lock(core_->mutex);
  // Queued commands still come out after the last sender leaves: with two queued and no senders,
  // two calls return commands and the third returns nullopt.
  core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
  if (core_->queue.empty()) return std::nullopt;
  SessionCommand command = std::move(core_->queue.front());
  core_->queue.pop_front();
  return command;
}

SessionReceiver::Poll SessionReceiver::try_receive(SessionCommand& out) {
  std::lock_guard lock(core_->mutex);
  if (!core_->queue.empty()) {
    out = std::move(core_->queue.front());
    core_->queue.pop_front();
    return Poll::command;
  }
  return core_->senders == 0 ? Poll::closed : Poll::empty;
}

int SessionReceiver::wake_handle() const {
  return core_->wake.native();
}

void SessionReceiver::clear_wake() {
  // Lowered under the mutex, so any send after this raises the wake again.
  std::lock_guard lock(core_->mutex);
  core_->wake_raised = false;
  core_->wake.lower();
}

std::pair<SessionSender, SessionReceiver> make_session_queue() {
  auto core = std::make_shared<detail::QueueCore>();
  return {SessionSender(core), SessionReceiver(core)};
}

}  // namespace qel::ssh
