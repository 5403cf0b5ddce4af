#pragma once

#include "common/result.hpp"

namespace qel::os {

// Keeps the process's memory, which holds passwords while they are in use, out
// of core dumps and away from other processes of the same user: no core file
// (RLIMIT_CORE 0) and, unless `allow_inspection`, no ptrace attach and no
// reading of its memory or descriptors through /proc (not dumpable). Root keeps
// its power to look; that is the operating system's rule.
Result<void> protect_process_memory(bool allow_inspection);

}  // namespace qel::os
