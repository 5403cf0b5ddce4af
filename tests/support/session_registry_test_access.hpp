#pragma once

#include <optional>
#include <stdexcept>

#include "ssh/session_registry.hpp"

namespace qel::ssh {

// Reaches into the registry: its slot, and a holder that fails under the lock.
struct SshStateTestAccess {
  static const std::optional<SessionEntry>& slot(SshState& state) { return state.slot_; }

  // Runs a body that throws while holding the lock; the throw goes on to the caller.
  static void fail_while_holding(SshState& state) {
    (void)state.locked([]() -> Result<void> { throw std::runtime_error("holder failed"); });
  }
};

}  // namespace qel::ssh
