#pragma once

namespace qel::ssh {

// Asks the system to wake the calling thread as close to the end of its sleeps
// as it can. The session pump sleeps 8 ms between rounds; every bit of lateness
// stretches a round and lowers throughput and keystroke response.
void tighten_sleep_precision() noexcept;

}  // namespace qel::ssh
