// Windows: the thread's description, as debuggers and Process Explorer show it.
#include <windows.h>

#include "ssh/thread_name.hpp"

namespace qel::ssh {

void name_this_thread(const char* name) noexcept {
  wchar_t wide[16] = {};
  // The names given here are ASCII.
  for (int i = 0; i < 15 && name[i] != '\0'; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  (void)::SetThreadDescription(::GetCurrentThread(), wide);
}

}  // namespace qel::ssh
