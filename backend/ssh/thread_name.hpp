#pragma once

namespace qel::ssh {

// Names the calling thread as the system shows it (for example in
// /proc/<pid>/task/<tid>/comm), so that a session thread can be told apart from
// the rest of the program when its cost is measured. At most 15 bytes are kept.
void name_this_thread(const char* name) noexcept;

}  // namespace qel::ssh
