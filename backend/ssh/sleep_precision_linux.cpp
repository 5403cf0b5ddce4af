// Linux: the per-thread timer slack (50 microseconds by default) lets the kernel
// wake a sleeper that much later to batch wake-ups.
#include <sys/prctl.h>

#include "ssh/sleep_precision.hpp"

namespace qel::ssh {

void tighten_sleep_precision() noexcept {
  // One nanosecond is the smallest slack; zero would mean "the default" again.
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace qel::ssh
