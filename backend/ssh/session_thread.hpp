#pragma once

#include "common/result.hpp"
#include "ssh/session_pump.hpp"

namespace qel::ssh {

// Starts the session's own thread, which owns everything it is given and is
// never joined. If no thread can be started, the session is released and the
// failure is answered.
Result<void> start_session_thread(SessionThreadState state);

}  // namespace qel::ssh
