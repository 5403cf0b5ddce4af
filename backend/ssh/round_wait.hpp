#pragma once

#include <chrono>
#include <optional>

namespace qel::ssh {

// What ends the session thread's wait between two rounds of the pump.
struct WaitPlan {
  // The socket has data (or the server closed the connection).
  bool socket_readable = false;
  // The socket can take more (the library has a packet half sent).
  bool socket_writable = false;
  // Nothing at all happened for this long (the next keepalive); none: no limit.
  std::optional<std::chrono::milliseconds> limit;
};

// What the wait saw.
struct WaitOutcome {
  // The socket reported an error or a hang-up: the connection has failed, and
  // the next read will say how, whatever the plan asked for.
  bool link_failed = false;
};

// Waits on the command queue's wake handle and the socket as the plan says,
// until one of them is ready or the limit has passed. A handle of -1 is left out.
WaitOutcome wait_for_work(int wake_handle, int socket, const WaitPlan& plan);

}  // namespace qel::ssh
