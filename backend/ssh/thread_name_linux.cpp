// Linux: the thread's "comm" name.
#include <pthread.h>

#include "ssh/thread_name.hpp"

namespace qel::ssh {

void name_this_thread(const char* name) noexcept {
  char shortened[16] = {};
  for (int i = 0; i < 15 && name[i] != '\0'; ++i) shortened[i] = name[i];
  (void)pthread_setname_np(pthread_self(), shortened);
}

}  // namespace qel::ssh
