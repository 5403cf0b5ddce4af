/*
 * On Linux, fill_os_random loops on getrandom, which may fill less than asked.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "common/os/random.hpp"

namespace qel {

void fill_os_random(unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = getrandom(data + done, size - done, 0);
    if (n < 0) {
      // A signal interrupted the call, so it is retried.
      if (errno == EINTR) continue;
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace qel
