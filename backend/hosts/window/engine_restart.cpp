// The order of a web engine's restart after its browser process was lost.
#include "hosts/window/engine_restart.hpp"

namespace qel::window {

int EngineRestart::begin() {
  current_exited_ = false;
  waiting_for_ = 0;
  return ++current_;
}

bool EngineRestart::exited(int which) {
  if (which == current_) current_exited_ = true;
  if (waiting_for_ == 0 || which != waiting_for_) return false;
  waiting_for_ = 0;
  return true;
}

bool EngineRestart::restart_wanted() {
  if (current_ == 0 || waiting_for_ != 0) return false;  // nothing to restart, or already waiting
  if (current_exited_) return true;
  waiting_for_ = current_;
  return false;
}

bool EngineRestart::restart_time_up() {
  if (waiting_for_ == 0) return false;
  waiting_for_ = 0;
  return true;
}

}  // namespace qel::window
