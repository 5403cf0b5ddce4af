#pragma once

// Operating-system helpers: the few places where the backend talks to POSIX
// directly (error texts, child processes, the random source). Everything above
// calls these instead of repeating the system calls.

#include <string>

namespace qel::os {

// The system's message for an error number with trailing blanks and line breaks
// removed, then " (os error N)".
std::string system_error_text(int error_number);

}  // namespace qel::os
