#pragma once

// Windows only, beside protect_process_memory: the hardening of a process
// that hosts a web view (qel.exe).

#include "common/result.hpp"

namespace qel::os {

// No crash dialogs, and libraries only from the system folder and the
// program's own. The process's access list is left as the system made it: the
// web view's runtime runs as the same user and may need to take handles from
// its host, and an access list that grants that grants everything (a
// duplicated process handle carries every right).
Result<void> protect_web_view_host();

}  // namespace qel::os
