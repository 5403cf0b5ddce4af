/*
 * Holds at most one session entry and changes it only inside locked(), so an id check and the
 * change it guards happen together. Closing queues CloseCommand before releasing the entry, so the
 * session reads that order before its channel closes.
 */
#include "ssh/session_registry.hpp"

#include <utility>

namespace qel::ssh {

Result<void> SshState::take_current() {
  return locked([&]() -> Result<void> {
    if (slot_) {
      (void)slot_->sender.send(CloseCommand{});
      slot_.reset();
    }
    return {};
  });
}

Result<void> SshState::install(SessionEntry entry) {
  // On failure the entry is released when this frame ends, so its session thread
  // finds its channel closed.
  return locked([&]() -> Result<void> {
    slot_.reset();
    slot_.emplace(std::move(entry));
    return {};
  });
}

Result<void> SshState::post(std::string_view session_id, SessionCommand command) {
  return locked([&]() -> Result<void> {
    if (!slot_) return fail(std::string(kNoActiveSession));
    // An id other than the current one is answered as stale rather than reaching whichever session
    // now holds the slot.
    if (slot_->session_id != session_id) return fail(std::string(kSessionStale));
    if (!slot_->sender.send(std::move(command))) return fail(std::string(kSessionEnded));
    return {};
  });
}

Result<void> SshState::remove(std::string_view session_id) {
  return locked([&]() -> Result<void> {
    if (!slot_) return {};
    if (slot_->session_id != session_id) return fail(std::string(kSessionStale));
    (void)slot_->sender.send(CloseCommand{});
    slot_.reset();
    return {};
  });
}

}  // namespace qel::ssh
