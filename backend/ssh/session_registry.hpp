#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ssh/session_queue.hpp"

namespace qel::ssh {

inline constexpr std::string_view kRegistryBroken = "会话状态异常。";
inline constexpr std::string_view kNoActiveSession = "当前没有活动连接。";
inline constexpr std::string_view kSessionStale = "SSH 会话已失效。";
inline constexpr std::string_view kSessionEnded = "SSH 会话已经结束。";

// The current session's registry entry: the only sending end of its command
// channel and the id the page knows it by.
struct SessionEntry {
  SessionSender sender;
  std::string session_id;
};

// The registry of the one current SSH session. Every operation holds the lock
// only to compare an id, move the entry or queue one command; never across
// network or credential-store work.
class SshState {
 public:
  // Takes the current entry out and tells its session to close.
  Result<void> take_current();
  // Puts a new entry in; an entry found there is released (its session ends).
  Result<void> install(SessionEntry entry);
  // Queues a command for the session with this id.
  Result<void> post(std::string_view session_id, SessionCommand command);
  // Takes the session with this id out and tells it to close.
  Result<void> remove(std::string_view session_id);

 private:
  friend struct SshStateTestAccess;

  // Runs body under the lock. A body that fails (throws) while holding the lock
  // marks the registry broken for the rest of the process; the failure goes on.
  template <class Body>
  auto locked(Body&& body) -> decltype(body()) {
    std::lock_guard lock(mutex_);
    if (broken_) return fail(std::string(kRegistryBroken));
    try {
      return body();
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  std::mutex mutex_;
  bool broken_ = false;
  std::optional<SessionEntry> slot_;
};

}  // namespace qel::ssh
