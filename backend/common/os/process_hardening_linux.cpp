/*
 * On Linux, protect_process_memory zeroes the core-file limit, then clears the dumpable flag
 * unless inspection is allowed; a failing call returns its errno text.
 */
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

#include "common/os/process_hardening.hpp"
#include "common/os/system_error.hpp"

namespace qel::os {

Result<void> protect_process_memory(bool allow_inspection) {
  const rlimit no_core{0, 0};
  if (setrlimit(RLIMIT_CORE, &no_core) != 0)
    return fail("setrlimit(RLIMIT_CORE): " + system_error_text(errno));
  if (!allow_inspection && prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
    return fail("prctl(PR_SET_DUMPABLE): " + system_error_text(errno));
  return {};
}

}  // namespace qel::os
