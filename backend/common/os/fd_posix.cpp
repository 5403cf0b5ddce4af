/*
 * On POSIX, reset closes the descriptor with close and marks it -1.
 */
#include <unistd.h>

#include "common/os/fd.hpp"

namespace qel::os {

void Fd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace qel::os
