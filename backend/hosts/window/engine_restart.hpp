// When a new web engine may start after its browser process was lost, and whose exit closing waits
// for.
#pragma once

#include <chrono>

namespace qel::window {

// How long a restart waits for the lost engine to report its exit.
inline constexpr auto kEngineRestartBound = std::chrono::seconds(5);

// The engine's environments, numbered from 1 as they are made. An environment
// releases the profile folder only once it reports that its browser process
// has exited; one made on that folder before then may fail to start. So after
// a lost browser process the new environment waits for the old one's report,
// or for kEngineRestartBound. A report of an older environment never counts as
// the current one's: closing waits for the engine that runs now.
class EngineRestart {
 public:
  // A new environment is asked for: its number.
  int begin();
  // Environment `which` reports its browser process's exit. True when a
  // restart was waiting for exactly that: it goes ahead now.
  bool exited(int which);
  // The current environment's browser process is lost and a new one is
  // wanted. True when that may start at once (its exit is already reported);
  // otherwise it waits for exited() or restart_time_up().
  bool restart_wanted();
  // kEngineRestartBound has passed since restart_wanted(). True when the
  // restart still waited: it goes ahead now.
  bool restart_time_up();
  // Whether the current environment has reported its exit.
  bool current_exited() const { return current_exited_; }

 private:
  int current_ = 0;
  bool current_exited_ = false;
  int waiting_for_ = 0;  // the environment a restart waits for, or 0
};

}  // namespace qel::window
